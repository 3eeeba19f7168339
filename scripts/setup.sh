#!/usr/bin/env bash
# Installs what the build, the tests and the demo use from outside, then
# checks that each of those things really works: a package can be installed
# and still lack a coder, a plug-in or a locale. Stops with one line naming
# what is missing and the package that brings it.
#
#   bash scripts/setup.sh run    building and starting the program (run.sh)
#   bash scripts/setup.sh test   everything the tests use as well (default)
#   bash scripts/setup.sh fuzz   the libFuzzer targets (clang and its runtime)
#   bash scripts/setup.sh windows  the Windows build and its tests under wine
#                                (scripts/windows.sh adds the source packages)
#   bash scripts/setup.sh --list-tools
#                                prints the programs this script installs and
#                                checks, one per line (tests/setup reads it)
#
# Quiet and quick when everything is there: the checks are skipped while the
# stamp in build/ is newer than the package database and this script.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Every program the build, the tests, the demo and the benchmark call:
#   program|package that brings it|purpose (run, test or fuzz)
# "run" things are needed by every purpose, "test" ones by test and fuzz.
tools=(
  "g++|build-essential|run"
  "gcc|build-essential|run"
  "make|build-essential|run"
  "cmake|cmake|run"
  "ctest|cmake|run"
  "cpack|cmake|run"
  "ninja|ninja-build|run"
  "pkg-config|pkg-config|run"
  "wx-config|libwxgtk3.2-dev|run"
  "msgfmt|gettext|run"
  "ffmpeg|ffmpeg|run"
  "gzip|gzip|run"
  "xvfb-run|xvfb|run"
  "Xvfb|xvfb|run"
  "xauth|xauth|run"
  "import|imagemagick|run"
  "xgettext|gettext|test"
  "msgmerge|gettext|test"
  "msgcmp|gettext|test"
  "msgattrib|gettext|test"
  "ffprobe|ffmpeg|test"
  "mkfs.fat|dosfstools|test"
  "fsck.fat|dosfstools|test"
  "mcopy|mtools|test"
  "mtype|mtools|test"
  "mdir|mtools|test"
  "mmd|mtools|test"
  "mdel|mtools|test"
  "mattrib|mtools|test"
  "rsvg-convert|librsvg2-bin|test"
  "convert|imagemagick|test"
  "desktop-file-validate|desktop-file-utils|test"
  "dpkg-deb|dpkg|test"
  "dpkg-shlibdeps|dpkg-dev|test"
  "file|file|test"
  "groff|groff-base|test"
  "lexgrog|man-db|test"
  "col|bsdextrautils|test"
  "zcat|gzip|test"
  "python3|python3|test"
  "dbus-run-session|dbus-daemon|test"
  "xdotool|xdotool|test"
  "clang-format|clang-format|test"
  "git|git|test"
  "clang|clang|fuzz"
  "clang++|clang|fuzz"
  "x86_64-w64-mingw32-gcc-posix|gcc-mingw-w64-x86-64-posix|windows"
  "x86_64-w64-mingw32-g++-posix|g++-mingw-w64-x86-64-posix|windows"
  "x86_64-w64-mingw32-windres|binutils-mingw-w64-x86-64|windows"
  "wine|wine|windows"
  "wineboot|wine|windows"
  "wineserver|wine|windows"
  "zip|zip|windows"
  "unzip|unzip|windows"
  "dpkg-source|dpkg-dev|windows"
)

# Headers and libraries the build links: file|package|purpose.
files=(
  "/usr/include/gtk-3.0/gtk/gtk.h|libgtk-3-dev|run"
  "/usr/include/gtest/gtest.h|libgtest-dev|test"
  "/usr/include/gmock/gmock.h|libgmock-dev|test"
  "/usr/include/benchmark/benchmark.h|libbenchmark-dev|test"
)

purpose=${1:-test}
if [ "$purpose" = --list-tools ]; then
  for t in "${tools[@]}"; do echo "${t%%|*}"; done
  exit 0
fi
case $purpose in run|test|fuzz|windows) ;; *) echo "usage: setup.sh [run|test|fuzz|windows|--list-tools]" >&2; exit 2 ;; esac

wanted() { # wanted PURPOSE: is a thing of that purpose needed now?
  case $1 in
    run) return 0 ;;
    test) [ "$purpose" != run ] && [ "$purpose" != windows ] ;;
    fuzz) [ "$purpose" = fuzz ] ;;
    windows) [ "$purpose" = windows ] ;;
  esac
}

stamp=$root/build/.setup-$purpose.ok
if [ -f "$stamp" ] && [ "$stamp" -nt /var/lib/dpkg/status ] && [ "$stamp" -nt "${BASH_SOURCE[0]}" ]; then
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- What works, checked by using it -------------------------------------------
# Each check prints nothing and returns 0 when the capability is there.

check_svg() { # the icon renders at the icon theme's smallest size
  rsvg-convert -w 16 -h 16 -f png -o "$work/icon.png" "$root/packaging/vadrel.svg" 2>/dev/null &&
    grep -q 'PNG image data, 16 x 16, 8-bit/color RGBA' <<<"$(file -b "$work/icon.png")"
}
check_png_read() { # ImageMagick reads a PNG's pixels (the install test's alpha check)
  [ -f "$work/icon.png" ] || check_svg || return 1
  [ "$(convert "$work/icon.png" -format '%[fx:p{0,0}.a]' info: 2>/dev/null)" = 0 ]
}
check_fat() { # a FAT image is made, written, listed and judged clean
  mkfs.fat -C "$work/card.img" 2048 >/dev/null 2>&1 &&
    echo data > "$work/x.txt" &&
    MTOOLS_SKIP_CHECK=1 mcopy -i "$work/card.img" "$work/x.txt" ::X.TXT 2>/dev/null &&
    [ "$(MTOOLS_SKIP_CHECK=1 mtype -i "$work/card.img" ::X.TXT 2>/dev/null)" = data ] &&
    fsck.fat -n "$work/card.img" >/dev/null 2>&1
}
check_ffmpeg() { # test patterns become JPEG pictures and an MJPEG clip that ffprobe reads
  ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=5:duration=1 -c:v mjpeg -an "$work/c.avi" 2>/dev/null &&
    ffmpeg -v error -y -f lavfi -i smptebars=size=64x48:rate=1 -frames:v 1 "$work/p.jpg" 2>/dev/null &&
    [ "$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 "$work/c.avi" 2>/dev/null)" = mjpeg ]
}
check_german() { # the German interface needs the system's German locale
  grep -qi '^de_DE\.utf-\?8$' <<<"$(locale -a 2>/dev/null)"
}
check_english() { # English spelled right needs the system's English locale
  grep -qi '^en_US\.utf-\?8$' <<<"$(locale -a 2>/dev/null)"
}
check_wxstd() { # the toolkit's own German texts (stock buttons, standard dialogs)
  ls /usr/share/locale/de/LC_MESSAGES/wxstd*.mo >/dev/null 2>&1
}
check_asan() { # the test build's AddressSanitizer and UndefinedBehaviorSanitizer runtimes
  printf 'int main(int c, char**) { int a[2] = {1, 2}; return a[c - 1] - 1; }\n' > "$work/s.cpp" &&
    g++ -fsanitize=address,undefined "$work/s.cpp" -o "$work/asan" 2>/dev/null &&
    "$work/asan"
}
check_tsan() { # the worker tests' ThreadSanitizer runtime
  printf '#include <thread>\nint main() { int v = 0; std::thread t([&] { v = 1; }); t.join(); return v - 1; }\n' > "$work/t.cpp" &&
    g++ -fsanitize=thread -pthread "$work/t.cpp" -o "$work/tsan" 2>/dev/null &&
    "$work/tsan"
}
check_libftdi1() { # Debian's libftdi1 loads at run time and resolves the calls the program uses
  printf '#include <dlfcn.h>\nint main() { void* m = dlopen("libftdi1.so.2", RTLD_NOW);\n  return m && dlsym(m, "ftdi_tciflush") && dlsym(m, "ftdi_usb_open_dev") ? 0 : 1; }\n' > "$work/l.c" &&
    gcc "$work/l.c" -o "$work/ftdi1" -ldl 2>/dev/null && "$work/ftdi1"
}
check_libftdi1_dev() { # its header compiles with libusb's (the declarations check and the libusb stand-in)
  printf '#include <ftdi.h>\n#include <libusb-1.0/libusb.h>\nint main(void) { struct ftdi_version_info v = ftdi_get_library_version(); return v.major == 1 && v.minor >= 5 ? 0 : 1; }\n' > "$work/h.c" &&
    gcc "$work/h.c" -I/usr/include/libftdi1 -o "$work/ftdi1h" -lftdi1 2>/dev/null && "$work/ftdi1h"
}
check_atspi() { # a session bus of its own starts the accessibility bus; the system's Python reads it
  # The registry daemon may print a line of its own on the same output.
  grep -qx True <<<"$(timeout 60 dbus-run-session -- /usr/bin/python3 -c \
    'import pyatspi; print(pyatspi.Registry.getDesktop(0).childCount >= 0)' 2>/dev/null)"
}
check_xtest() { # real key presses and pointer moves on a virtual display (XTEST)
  grep -q "x:10 y:10" <<<"$(timeout 60 xvfb-run -a xdotool mousemove 10 10 getmouselocation 2>/dev/null)"
}
check_fuzzer() { # clang's libFuzzer runtime
  printf '#include <cstddef>\n#include <cstdint>\nextern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n' > "$work/f.cpp" &&
    clang++ -fsanitize=fuzzer,address "$work/f.cpp" -o "$work/fuzz" 2>/dev/null &&
    "$work/fuzz" -runs=1 >/dev/null 2>&1
}

# name|package|purpose|check function
capabilities=(
  "an SVG renderer for the icon (rsvg-convert)|librsvg2-bin|test|check_svg"
  "ImageMagick reading PNG files|imagemagick|test|check_png_read"
  "FAT images (mkfs.fat, mcopy, mtype, fsck.fat)|dosfstools mtools|test|check_fat"
  "ffmpeg with test patterns, JPEG and MJPEG, and ffprobe|ffmpeg|run|check_ffmpeg"
  "the German locale de_DE.UTF-8|locales|test|check_german"
  "the English locale en_US.UTF-8|locales|test|check_english"
  "the toolkit's German catalog|wx3.2-i18n|run|check_wxstd"
  "AddressSanitizer and UndefinedBehaviorSanitizer for g++|build-essential|test|check_asan"
  "ThreadSanitizer for g++|build-essential|test|check_tsan"
  "AT-SPI from Python on a private session bus (pyatspi, dbus-run-session)|python3-pyatspi at-spi2-core dbus-daemon|test|check_atspi"
  "real key presses under Xvfb (xdotool through XTEST)|xdotool|test|check_xtest"
  "libFuzzer for clang|clang libclang-rt-14-dev|fuzz|check_fuzzer"
  "the open USB library libftdi1 1.5, loaded at run time|libftdi1-2|run|check_libftdi1"
  "the libftdi1 and libusb headers (libftdi1 1.5 or later)|libftdi1-dev libusb-1.0-0-dev|test|check_libftdi1_dev"
)

# --- Install what is missing ---------------------------------------------------

installed() { grep -q "install ok installed" <<<"$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)"; }

missing=()
add_missing() { for p in "$@"; do installed "$p" || [[ " ${missing[*]} " == *" $p "* ]] || missing+=("$p"); done; }
for t in "${tools[@]}"; do
  IFS='|' read -r program package for <<<"$t"
  wanted "$for" && ! command -v "$program" >/dev/null 2>&1 && add_missing "$package"
done
for f in "${files[@]}"; do
  IFS='|' read -r path package for <<<"$f"
  wanted "$for" && [ ! -e "$path" ] && add_missing "$package"
done
for c in "${capabilities[@]}"; do
  IFS='|' read -r _ packages for _ <<<"$c"
  # shellcheck disable=SC2086
  wanted "$for" && add_missing $packages
done
wanted test && add_missing locales xvfb xauth

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
if wanted test && ! check_german; then
  $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8 >/dev/null 2>&1 || true
fi
if wanted test && ! check_english; then
  $sudo localedef -i en_US -f UTF-8 en_US.UTF-8 >/dev/null 2>&1 || true
fi

# --- Check ------------------------------------------------------------------------

fail() { echo "setup: $1" >&2; exit 1; }
for t in "${tools[@]}"; do
  IFS='|' read -r program package for <<<"$t"
  wanted "$for" || continue
  command -v "$program" >/dev/null 2>&1 || fail "the program $program is missing; it comes with the package $package"
done
for f in "${files[@]}"; do
  IFS='|' read -r path package for <<<"$f"
  wanted "$for" || continue
  [ -e "$path" ] || fail "$path is missing; it comes with the package $package"
done
for c in "${capabilities[@]}"; do
  IFS='|' read -r name packages for check <<<"$c"
  wanted "$for" || continue
  "$check" || fail "$name does not work; it comes with the package(s) $packages"
done

mkdir -p "$root/build"
touch "$stamp"
