#!/usr/bin/env bash
# Builds the program for Windows with the MinGW-w64 cross compiler and packs
# the zip a Windows user unpacks and runs. Works on a fresh Debian machine:
# installs the cross compiler, wine and the source packages it needs (adding
# a deb-src entry for the running suite), builds wxWidgets for Windows and
# libjpeg-turbo once into a cache outside the work tree and reuses them.
#
#   bash scripts/windows.sh [zip]   vadrel.exe, vadrel-cli.exe and the zip
#                                   (prints the zip's path)
#   bash scripts/windows.sh build   the two programs only
#   bash scripts/windows.sh test    the Windows tests, run under wine (the
#                                   window tests under Xvfb)
#   bash scripts/windows.sh test-build
#                                   the programs the tests run, built only
#   bash scripts/windows.sh deps    the toolchain and the cached libraries only
#
# Environment: VADREL_WINDOWS_CACHE (default ~/.cache/vadrel-windows) holds
# the libraries; VADREL_WINDOWS_BUILD (default build/windows) the build;
# VADREL_JOBS the parallel jobs (default: the number of cores). The long
# library builds run under nice so that a shared machine stays usable.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
what=${1:-zip}
cache=${VADREL_WINDOWS_CACHE:-$HOME/.cache/vadrel-windows}
build=${VADREL_WINDOWS_BUILD:-$root/build/windows}
jobs=${VADREL_JOBS:-$(nproc)}
host=x86_64-w64-mingw32
prefix=$cache/prefix
export WINEPREFIX=${WINEPREFIX:-$cache/wine}
export WINEDEBUG=${WINEDEBUG:--all}
# No prompts to install wine's .NET and browser engine: the programs use neither.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

say() { echo "windows.sh: $*" >&2; }

# Package installs need root: through sudo when the script runs as a user.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

apt_install() {
  as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -q \
    --no-install-recommends "$@" >/dev/null
}

# A deb-src entry for the suites the machine installs from, so that
# `apt-get source` finds Debian's own wxWidgets and libjpeg-turbo sources.
add_deb_src() {
  local list=/etc/apt/sources.list.d/vadrel-deb-src.sources
  if apt-cache showsrc wxwidgets3.2 2>/dev/null | grep -q '^Package:'; then return; fi
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed -n '/^Types:/,/^$/p' /etc/apt/sources.list.d/debian.sources |
      sed 's/^Types:.*/Types: deb-src/' | as_root tee "$list" >/dev/null
  else
    grep -h '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
      as_root tee /etc/apt/sources.list.d/vadrel-deb-src.list >/dev/null
  fi
  as_root apt-get -o DPkg::Lock::Timeout=900 update -q >/dev/null
}

install_tools() {
  # The programs the Windows build and its tests call, installed and checked
  # by the project's set-up; the libraries and sources below are this build's own.
  bash "$root/scripts/setup.sh" windows
  local need=()
  command -v $host-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix)
  [ -f /usr/$host/lib/libz.a ] || need+=(libz-mingw-w64-dev)
  command -v wine >/dev/null || need+=(wine wine64)
  command -v zip >/dev/null || need+=(zip)
  command -v unzip >/dev/null || need+=(unzip)
  command -v dpkg-source >/dev/null || need+=(dpkg-dev)
  command -v cmake >/dev/null || need+=(cmake)
  command -v ninja >/dev/null || need+=(ninja-build)
  command -v make >/dev/null || need+=(make)
  command -v xvfb-run >/dev/null || need+=(xvfb xauth)
  command -v ffmpeg >/dev/null || need+=(ffmpeg)
  command -v msgfmt >/dev/null || need+=(gettext)
  [ -d /usr/src/googletest ] || need+=(googletest)
  if [ ${#need[@]} -gt 0 ]; then
    say "installing ${need[*]}"
    as_root apt-get -o DPkg::Lock::Timeout=900 update -q >/dev/null
    apt_install "${need[@]}"
  fi
}

# Unpacks Debian's source of PACKAGE into $cache/src and prints its folder.
fetch_source() {
  local package=$1 dir
  mkdir -p "$cache/src"
  dir=$(find "$cache/src" -maxdepth 1 -type d -name "$package-*" | sort | tail -n 1)
  if [ -z "$dir" ]; then
    add_deb_src
    (cd "$cache/src" && apt-get source -q "$package" >/dev/null 2>&1) ||
      { say "apt-get source $package failed"; exit 1; }
    dir=$(find "$cache/src" -maxdepth 1 -type d -name "$package-*" | sort | tail -n 1)
  fi
  echo "$dir"
}

# The CMake toolchain for the cross build (also used by the project build).
write_toolchain() {
  mkdir -p "$cache"
  cat >"$cache/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $host-gcc-posix)
set(CMAKE_CXX_COMPILER $host-g++-posix)
set(CMAKE_RC_COMPILER $host-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$host $prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
EOF
}

build_jpeg() {
  [ -f "$prefix/lib/libjpeg.a" ] && return
  local src
  src=$(fetch_source libjpeg-turbo)
  say "building libjpeg-turbo for Windows"
  rm -rf "$cache/jpeg-build"
  nice -n 19 cmake -S "$src" -B "$cache/jpeg-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$cache/toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DWITH_SIMD=OFF -DENABLE_SHARED=OFF \
    -DWITH_TURBOJPEG=OFF -DWITH_JPEG8=OFF >"$cache/jpeg-build.log" 2>&1
  nice -n 19 cmake --build "$cache/jpeg-build" -j "$jobs" --target install \
    >>"$cache/jpeg-build.log" 2>&1 || { say "libjpeg-turbo failed, see $cache/jpeg-build.log"; exit 1; }
  rm -rf "$cache/jpeg-build"
}

# wxWidgets for Windows, static, with the libraries the program uses (base
# and core); Debian's source leaves out the bundled image and XML libraries,
# so zlib and JPEG come from the system and the rest is switched off.
build_wx() {
  [ -f "$prefix/.wx-built" ] && return
  local src
  src=$(fetch_source wxwidgets3.2)
  say "building wxWidgets for Windows (about 15 minutes on two idle cores)"
  # A build that was stopped goes on where it stopped.
  if [ ! -f "$cache/wx-build/Makefile" ]; then
    rm -rf "$cache/wx-build"
    mkdir -p "$cache/wx-build"
  fi
  (cd "$cache/wx-build" &&
    { [ -f Makefile ] ||
    nice -n 19 "$src/configure" --host=$host --build="$(gcc -dumpmachine)" \
      --prefix="$prefix" --disable-shared --with-msw --enable-unicode \
      CC=$host-gcc-posix CXX=$host-g++-posix \
      CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" \
      --with-zlib=sys --with-libjpeg=sys --without-libpng --without-libtiff \
      --without-expat --disable-svg --disable-xrc --without-opengl \
      --disable-html --disable-webview --disable-richtext --disable-ribbon \
      --disable-propgrid --disable-stc --disable-aui --disable-mediactrl \
      --without-regex --disable-sound \
      >"$cache/wx-build.log" 2>&1; } &&
    nice -n 19 make -j "$jobs" >>"$cache/wx-build.log" 2>&1 &&
    make install >>"$cache/wx-build.log" 2>&1) ||
    { say "wxWidgets failed, see $cache/wx-build.log"; exit 1; }
  touch "$prefix/.wx-built"
  rm -rf "$cache/wx-build"
}

deps() {
  install_tools
  write_toolchain
  build_jpeg
  build_wx
}

# The cross build of the project; $1 ON builds the tests as well.
configure() {
  local launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$cache/toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DWX_CONFIG="$prefix/bin/wx-config" -DVADREL_TESTS="$1" \
    "${launcher[@]}" "${@:2}" >/dev/null
}

build_programs() {
  configure OFF
  cmake --build "$build" -j "$jobs" --target vadrel vadrel-cli vadrel_catalogs
}

# Only the system's own DLLs (and FTD2XX.dll, loaded at run time) may be
# named in a program's import table.
check_imports() {
  local exe=$1 dll bad=0
  for dll in $($host-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p'); do
    case "${dll,,}" in
      kernel32.dll | user32.dll | gdi32.dll | comdlg32.dll | comctl32.dll | advapi32.dll | \
      shell32.dll | shlwapi.dll | ole32.dll | oleaut32.dll | uuid.dll | uxtheme.dll | \
      version.dll | winspool.drv | winmm.dll | msvcrt.dll | ws2_32.dll | rpcrt4.dll | \
      oleacc.dll | imm32.dll | gdiplus.dll | msimg32.dll | dwmapi.dll | api-ms-win-*) ;;
      *) say "$(basename "$exe") needs $dll, which Windows does not bring"; bad=1 ;;
    esac
  done
  return $bad
}

# The zip a user unpacks and runs: both programs, the message catalogs in
# the folders the program looks in, and a short text.
pack_zip() {
  local version name dist zip
  version=$(sed -n 's/^project(Vadrel VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
  name=vadrel-$version-windows-x64
  dist=$build/dist/$name
  rm -rf "$build/dist"
  mkdir -p "$dist"
  for exe in vadrel.exe vadrel-cli.exe; do
    check_imports "$build/bin/$exe"
    $host-strip -o "$dist/$exe" "$build/bin/$exe"
  done
  (cd "$build/bin" && find . -name vadrel.mo -exec cp --parents {} "$dist" \;)
  cp "$root/packaging/windows-readme.txt" "$dist/README.txt"
  sed -i 's/$/\r/' "$dist/README.txt"
  zip=$build/$name.zip
  rm -f "$zip"
  (cd "$build/dist" && zip -qr "$zip" "$name")
  echo "$zip"
}

# A Linux build of the command-line program and the simulator, to compare
# the Windows programs with.
build_linux_compare() {
  local linux=$root/build/windows-compare
  cmake -S "$root" -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVADREL_TESTS=OFF >/dev/null
  cmake --build "$linux" -j "$jobs" --target vadrel-cli ftd2xx >/dev/null
  echo "$linux"
}

build_tests() {
  local linux
  linux=$(build_linux_compare)
  configure ON -DVADREL_LINUX_BUILD="$linux"
  # Every program a registered Windows test runs (ctest -N lists the tests).
  cmake --build "$build" -j "$jobs" --target vadrel vadrel-cli vadrel_catalogs ftd2xx \
    platform_tests windows_link_tests windows_cli_tests window-driver
  # A wine prefix of the tests' own, made once.
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    say "making the wine prefix $WINEPREFIX"
    wineboot --init >/dev/null 2>&1 || true
    wineserver --wait
  fi
}

run_tests() {
  build_tests
  local status=0
  xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --test-dir "$build" --output-on-failure --timeout 600 || status=$?
  wineserver --kill >/dev/null 2>&1 || true
  return $status
}

deps
case "$what" in
  deps) ;;
  build) build_programs ;;
  zip) build_programs && pack_zip ;;
  test-build) build_tests ;;
  test) run_tests ;;
  *) say "unknown command: $what"; exit 2 ;;
esac
