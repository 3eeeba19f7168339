#!/usr/bin/env bash
# vadrel.exe under wine on a display: it starts, connects to the simulated
# device by itself (the AutoConnect setting), and the user's clicks on
# "Select all" and "Download selected files" download every file, the same
# bytes as vadrel-cli.exe downloads. Then the window is closed.
#
#   window_test.sh VADREL.EXE VADREL-CLI.EXE WINDOW-DRIVER.EXE WINDOWS-SIM-DIR
set -euo pipefail
exe=$1 cli=$2 driver=$3 winsim=$4
export LC_ALL=C.UTF-8 WINEPATH="Z:$winsim"
work=$(mktemp -d)
window=""
cleanup() {
  [ -n "$window" ] && kill "$window" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
title="Vadrel picture download and control"
folder="$work/Bilder-ü"
mkdir -p "$folder" "$work/cli"

# The settings live in the registry of the wine prefix.
key='HKCU\Software\Telvor Vadrel'
wine reg add "$key" /v AutoConnect /t REG_DWORD /d 1 /f >/dev/null
wine reg add "$key" /v OverwriteMode /t REG_DWORD /d 0 /f >/dev/null
wine reg add "$key" /v LocalDirectory /t REG_SZ /d "Z:${folder//\//\\}" /f >/dev/null

wine "$cli" --quiet download -o "$work/cli" --overwrite always >/dev/null
expected=$(ls "$work/cli" | wc -l)

wine "$exe" &
window=$!
fail() { echo "FAILED: $*" >&2; echo "0 passed, 1 failed"; exit 1; }
wine "$driver" wait "$title" 120 || fail "the window did not show"
# Once connected, the window names the device in its title.
title="Vadrel - connected to *"
wine "$driver" wait "$title" 120 || fail "no connection (the title did not change)"
wine "$driver" click "$title" "Select all" 120 || fail "no file list (Select all stayed disabled)"
wine "$driver" click "$title" "Download selected files" || fail "Download selected files"

for _ in $(seq 1 240); do
  if [ "$(ls "$folder" | wc -l)" -eq "$expected" ] && [ -z "$(ls -A "$folder" | grep '\.part-' || true)" ] &&
     diff -r "$work/cli" "$folder" >/dev/null 2>&1; then
    break
  fi
  sleep 0.5
done
diff -r "$work/cli" "$folder" || fail "the window's download differs from the command line's"

wine "$driver" close "$title" || fail "close"
for _ in $(seq 1 60); do
  kill -0 "$window" 2>/dev/null || break
  sleep 0.5
done
kill -0 "$window" 2>/dev/null && fail "the window did not close"
window=""
echo "1 passed, 0 failed"
