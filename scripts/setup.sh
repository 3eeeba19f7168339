#!/usr/bin/env bash
# Installs every package the build, the tests and the demo need.
# Idempotent: when everything is there it prints nothing and does nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang
  libwxgtk3.2-dev gettext
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-apps imagemagick
  dosfstools mtools ffmpeg
  desktop-file-utils dpkg-dev file groff-base man-db locales
)

# The German interface needs the system's German locale.
german_locale() {
  locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$' && return 0
  localedef -i de_DE -f UTF-8 de_DE.UTF-8 >/dev/null 2>&1 ||
    { [ "$(id -u)" -ne 0 ] && sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8 >/dev/null 2>&1; }
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  german_locale || true
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
german_locale || true
