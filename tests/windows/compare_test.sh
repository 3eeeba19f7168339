#!/usr/bin/env bash
# vadrel-cli.exe under wine and the Linux vadrel-cli, each beside its own
# build of the simulator (the same device engine), see the same device: the
# same device list and file list, and the same files downloaded byte for
# byte with the same times, into a folder whose name is not ASCII.
#
#   compare_test.sh VADREL-CLI.EXE WINDOWS-SIM-DIR LINUX-BUILD-DIR
set -euo pipefail
exe=$1 winsim=$2 linux=$3
export LC_ALL=C.UTF-8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config  # the Linux program's settings

windows_cli() { WINEPATH="Z:$winsim" wine "$exe" "$@" | tr -d '\r'; }
linux_cli() { LD_LIBRARY_PATH="$linux/sim" "$linux/bin/vadrel-cli" "$@"; }

passed=0 failed=0
check() {  # NAME COMMAND...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); else echo "FAILED: $name" >&2; failed=$((failed + 1)); fi
}

same_output() {
  local args=("$@")
  windows_cli "${args[@]}" >"$work/windows.txt"
  linux_cli "${args[@]}" >"$work/linux.txt"
  [ -s "$work/linux.txt" ] && diff -u "$work/linux.txt" "$work/windows.txt"
}
check "devices" same_output devices
check "list" same_output list

same_download() {
  mkdir -p "$work/windows/Bilder-ü" "$work/linux/Bilder-ü"
  windows_cli --quiet download -o "$work/windows/Bilder-ü" --overwrite always >/dev/null
  linux_cli --quiet download -o "$work/linux/Bilder-ü" --overwrite always >/dev/null
  [ -n "$(ls -A "$work/linux/Bilder-ü")" ] || return 1
  diff -r "$work/linux/Bilder-ü" "$work/windows/Bilder-ü" || return 1
  local f
  for f in "$work/linux/Bilder-ü"/*; do
    [ "$(stat -c %Y "$f")" = "$(stat -c %Y "$work/windows/Bilder-ü/$(basename "$f")")" ] ||
      { echo "time of $(basename "$f") differs" >&2; return 1; }
  done
}
check "download" same_download

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
