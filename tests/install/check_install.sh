#!/usr/bin/env bash
# Installs a built tree into a temporary prefix and checks what a desktop user
# gets: the programs, the catalogs, the icons, the menu entry, the manual and
# the udev rule, and the simulator only where it was asked for.
#
#   check_install.sh <build dir> <source dir>
#
# The layout comes from the environment (BINDIR, LIBDIR, DATADIR, MANDIR,
# LOCALEDIR relative to the prefix; WITH_SIMULATOR 0 or 1; CMAKE, CPACK the tools
# of the build).
set -uo pipefail

build=$1
source=$2
: "${BINDIR:?}" "${LIBDIR:?}" "${DATADIR:?}" "${MANDIR:?}" "${LOCALEDIR:?}" "${WITH_SIMULATOR:?}"

# Until the top-level CMakeLists.txt includes cmake/Install.cmake there are no
# install rules to check.
if [ ! -f "$build/CPackConfig.cmake" ]; then
    echo "SKIP: the build has no install rules (cmake/Install.cmake not included)"
    exit 77
fi

cmake=${CMAKE:-cmake}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

need_file() {
    [ -f "$root/$1" ] || fail "$1 is not installed"
}

if ! "$cmake" --install "$build" --prefix "$root" >"$work/install.log" 2>&1; then
    cat "$work/install.log" >&2
    echo "FAIL: cmake --install" >&2
    exit 1
fi

# --- Programs ------------------------------------------------------------------
for program in vadrel vadrel-cli; do
    [ -x "$root/$BINDIR/$program" ] || fail "$BINDIR/$program is missing or not executable"
done

# --- Catalogs: one per translation in the sources, readable by gettext's tools ---
for po in "$source"/resources/po/*.po; do
    [ -e "$po" ] || continue
    lang=$(basename "$po" .po)
    mo=$LOCALEDIR/$lang/LC_MESSAGES/vadrel.mo
    need_file "$mo"
    if [ -f "$root/$mo" ] && ! msgunfmt "$root/$mo" >/dev/null 2>&1; then
        fail "$mo is not a message catalog"
    fi
done

# --- Icons: every theme size, square, with a transparent background -------------
icons=$DATADIR/icons/hicolor
for size in 16 32 48 64 128 256; do
    png=$icons/${size}x${size}/apps/vadrel.png
    need_file "$png"
    [ -f "$root/$png" ] || continue
    description=$(file -b "$root/$png")
    case "$description" in
        "PNG image data, $size x $size, 8-bit/color RGBA"*) ;;
        *) fail "$png: $description (expected a $size x $size RGBA PNG)" ;;
    esac
    # The corners lie outside the camera: they must show the panel or menu
    # behind the icon, not a white square.
    corner=$(convert "$root/$png" -format '%[fx:p{0,0}.a]' info: 2>&1)
    [ "$corner" = 0 ] || fail "$png: corner pixel has alpha $corner, expected 0"
done
need_file "$icons/scalable/apps/vadrel.svg"
if [ -f "$root/$icons/scalable/apps/vadrel.svg" ]; then
    grep -q '<svg ' "$root/$icons/scalable/apps/vadrel.svg" || fail "vadrel.svg holds no <svg> element"
fi

# --- Menu entry ------------------------------------------------------------------
desktop=$DATADIR/applications/vadrel.desktop
need_file "$desktop"
if [ -f "$root/$desktop" ]; then
    if ! out=$(desktop-file-validate "$root/$desktop" 2>&1) || [ -n "$out" ]; then
        fail "desktop-file-validate: $out"
    fi
    # The entry must name what is installed: the program and the icon.
    exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$root/$desktop")
    [ -x "$root/$BINDIR/$exec_name" ] || fail "Exec=$exec_name is not an installed program"
    icon_name=$(sed -n 's/^Icon=//p' "$root/$desktop")
    [ -f "$root/$icons/48x48/apps/$icon_name.png" ] || fail "Icon=$icon_name is not an installed icon"
fi

# --- Manual: parses without warnings and documents every command and option ------
man_page=$MANDIR/man1/vadrel-cli.1.gz
need_file "$man_page"
if [ -f "$root/$man_page" ]; then
    warnings=$(zcat "$root/$man_page" | groff -man -Tutf8 -ww -z 2>&1)
    [ -z "$warnings" ] || fail "groff warns about the manual: $warnings"
    whatis=$(lexgrog "$root/$man_page" 2>&1) || fail "no NAME section for whatis: $whatis"
    rendered=$(zcat "$root/$man_page" | groff -man -Tascii -rLL=200n 2>/dev/null | col -b)
    if help=$("$root/$BINDIR/vadrel-cli" --help 2>&1); then
        # "  devices    list ..." under "commands:", "  -d NAME ..." under "options:".
        commands=$(printf '%s\n' "$help" | sed -n '/^commands:/,/^$/s/^  \([a-z][a-z-]*\).*/\1/p')
        options=$(printf '%s\n' "$help" | sed -n '/^options:/,/^$/s/^  \(-[-a-z]*\).*/\1/p')
        if [ -z "$commands" ] || [ -z "$options" ]; then
            fail "vadrel-cli --help lists no commands or options"
        fi
        for word in $commands $options; do
            grep -Eq "^ {7}(-[a-z], )?$word( |,|$)" <<<"$rendered" ||
                fail "the manual does not document \"$word\""
        done
    else
        fail "vadrel-cli --help failed: $help"
    fi
fi

# --- udev rule: well-formed, for the recorder's own identity -----------------------
rules=lib/udev/rules.d/60-vadrel.rules
need_file "$rules"
if [ -f "$root/$rules" ]; then
    # Every rule line is a comma-separated list of KEY op "value" pairs.
    pair='[A-Z_]+(\{[^}]+\})?(==|!=|=|\+=|-=|:=)"[^"]*"'
    lineno=0
    while IFS= read -r line; do
        lineno=$((lineno + 1))
        case "$line" in "" | "#"*) continue ;; esac
        grep -Eq "^$pair(, *$pair)*\$" <<<"$line" ||
            fail "60-vadrel.rules line $lineno is not a udev rule: $line"
    done <"$root/$rules"
    # sysfs spells the identity in lower-case hex: "7C35" would never match.
    grep -q 'ATTR{idVendor}=="0403", ATTR{idProduct}=="7c35"' "$root/$rules" ||
        fail "60-vadrel.rules does not match vendor 0403, product 7c35"
    grep -q 'TAG+="uaccess"' "$root/$rules" || fail "60-vadrel.rules gives the desktop user no access"
    grep -q 'GROUP="plugdev"' "$root/$rules" || fail "60-vadrel.rules gives plugdev no access"
    grep -q 'drivers/ftdi_sio/unbind' "$root/$rules" || fail "60-vadrel.rules leaves the serial driver on"
    if command -v udevadm >/dev/null && udevadm verify --help >/dev/null 2>&1; then
        udevadm verify "$root/$rules" >"$work/udev.log" 2>&1 || fail "udevadm verify: $(cat "$work/udev.log")"
    fi
fi

# --- Simulator: never on the loader's default path, only when asked for -----------
simdir=$LIBDIR/vadrel/simulator
stray=$(find "$root" -name 'libftd2xx.so*' ! -path "$root/$simdir/*")
[ -z "$stray" ] || fail "a libftd2xx outside the private directory: $stray"
if [ "$WITH_SIMULATOR" = 1 ]; then
    need_file "$simdir/libftd2xx.so"
    [ -x "$root/$BINDIR/vadrel-demo" ] || fail "vadrel-demo is not installed"
else
    [ ! -e "$root/$simdir" ] || fail "the simulator is installed although not asked for"
    [ ! -e "$root/$BINDIR/vadrel-demo" ] || fail "vadrel-demo is installed although not asked for"
    # On request it comes as a component of its own.
    if ! "$cmake" --install "$build" --prefix "$root" --component simulator >"$work/sim.log" 2>&1; then
        cat "$work/sim.log" >&2
        fail "cmake --install --component simulator"
    fi
    need_file "$simdir/libftd2xx.so"
fi

# The launcher puts the private directory first on the loader path and starts
# the program beside it, wherever the tree is and however it is called. A
# stand-in program reports what it was given.
if [ -x "$root/$BINDIR/vadrel-demo" ]; then
    mv "$root/$BINDIR/vadrel" "$root/$BINDIR/vadrel.real"
    cat >"$root/$BINDIR/vadrel" <<'EOF'
#!/bin/sh
printf '%s\n' "${LD_LIBRARY_PATH%%:*}" "$#" "$1"
EOF
    chmod +x "$root/$BINDIR/vadrel"
    mkdir -p "$work/elsewhere"
    ln -s "$root/$BINDIR/vadrel-demo" "$work/elsewhere/demo-link"
    report=$(cd "$work/elsewhere" && LD_LIBRARY_PATH=/somewhere ./demo-link "two words")
    libdir=$(printf '%s\n' "$report" | sed -n 1p)
    [ "$(printf '%s\n' "$report" | sed -n 2,3p | tr '\n' '|')" = "1|two words|" ] ||
        fail "vadrel-demo does not hand its arguments on: $report"
    if [ -f "$libdir/libftd2xx.so" ] &&
       [ "$(cd "$libdir" && pwd -P)" = "$(cd "$root/$simdir" && pwd -P)" ]; then
        # The installed simulator carries its demo device with it: the
        # installed command-line tool finds it through the same path.
        if ! devices=$(HOME=$work/home XDG_CONFIG_HOME=$work/config LD_LIBRARY_PATH=$libdir \
                       "$root/$BINDIR/vadrel-cli" devices 2>"$work/cli.log") || [ -z "$devices" ]; then
            fail "vadrel-cli finds no device through the installed simulator: $(cat "$work/cli.log")"
        fi
    else
        fail "vadrel-demo puts $libdir first on the loader path, not the simulator's directory"
    fi
    mv "$root/$BINDIR/vadrel.real" "$root/$BINDIR/vadrel"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "install tree complete"
