#!/usr/bin/env bash
# Builds the Debian package from a built tree and checks it with dpkg-deb:
# its control fields, the libraries it depends on, its files and its
# maintainer script.
#
#   check_package.sh <build dir>
#
# The layout comes from the environment (BINDIR, LIBDIR, DATADIR, MANDIR,
# LOCALEDIR relative to the prefix; WITH_SIMULATOR 0 or 1; CMAKE, CPACK the tools
# of the build).
set -uo pipefail

build=$1
: "${BINDIR:?}" "${LIBDIR:?}" "${DATADIR:?}" "${MANDIR:?}" "${LOCALEDIR:?}" "${WITH_SIMULATOR:?}"

# Until the top-level CMakeLists.txt includes cmake/Install.cmake there are no
# install rules to check.
if [ ! -f "$build/CPackConfig.cmake" ]; then
    echo "SKIP: the build has no install rules (cmake/Install.cmake not included)"
    exit 77
fi

cpack=${CPACK:-cpack}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    echo "FAIL: cpack" >&2
    exit 1
fi
deb=$(find "$work/out" -maxdepth 1 -name '*.deb')
if [ "$(printf '%s\n' "$deb" | grep -c '\.deb$')" -ne 1 ]; then
    echo "FAIL: expected one .deb, found: $deb" >&2
    exit 1
fi

field() { dpkg-deb -f "$deb" "$1"; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' "$build/CMakeCache.txt")
[ "$(field Package)" = vadrel ] || fail "Package: $(field Package)"
[ "$(field Section)" = graphics ] || fail "Section: $(field Section)"
[ -z "$version" ] || [ "$(field Version)" = "$version" ] || fail "Version: $(field Version), project $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
# The dependencies are read from the binaries: the toolkit and the C library
# must be among them; the USB library loaded at run time is named by hand.
depends=$(field Depends)
for lib in libc6 libwx libftdi1-2; do
    grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

# Every file where the configured prefix says, nothing of the build tree.
files=$(dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|')
for path in "$BINDIR/vadrel" "$BINDIR/vadrel-cli" \
            "$DATADIR/applications/vadrel.desktop" \
            "$DATADIR/icons/hicolor/48x48/apps/vadrel.png" \
            "$DATADIR/icons/hicolor/scalable/apps/vadrel.svg" \
            "$MANDIR/man1/vadrel-cli.1.gz" \
            "lib/udev/rules.d/60-vadrel.rules"; do
    grep -qx "$prefix/$path" <<<"$files" || fail "the package lacks $prefix/$path"
done
if [ "$WITH_SIMULATOR" = 1 ]; then
    grep -qx "$prefix/$LIBDIR/vadrel/simulator/libftd2xx.so" <<<"$files" ||
        fail "the package lacks the simulator"
else
    ! grep -q 'libftd2xx' <<<"$files" || fail "the package carries the simulator although not asked for"
    ! grep -q 'vadrel-demo' <<<"$files" || fail "the package carries vadrel-demo although not asked for"
fi

# The maintainer script must be executable and valid shell.
dpkg-deb -e "$deb" "$work/control"
if [ -f "$work/control/postinst" ]; then
    [ -x "$work/control/postinst" ] || fail "postinst is not executable"
    sh -n "$work/control/postinst" || fail "postinst is not valid shell"
else
    fail "the package has no postinst"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "package $(basename "$deb") complete"
