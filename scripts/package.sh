#!/usr/bin/env bash
# Builds the Debian package: installs what is missing, configures a Release
# build in build/package with the prefix /usr, builds it and runs CPack.
# Prints the path of the .deb. Extra arguments go to the configure step, e.g.
#   bash scripts/package.sh -DVADREL_INSTALL_SIMULATOR=ON
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

build=${VADREL_PACKAGE_BUILD:-build/package}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVADREL_TESTS=OFF \
      -DCMAKE_INSTALL_PREFIX=/usr "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(cd "$build" && ls "$PWD"/*.deb)
echo "$deb"
