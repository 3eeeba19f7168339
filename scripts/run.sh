#!/usr/bin/env bash
# Installs what is missing, builds the program and the simulated device, and
# starts the program against the simulator. Without a display it runs under
# Xvfb, saves a screenshot of the window and prints its path.
# Set VADREL_SIM_CONFIG to a device description to simulate something other
# than the built-in demo device.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh run

build=build/run
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVADREL_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target vadrel ftd2xx

export LD_LIBRARY_PATH="$PWD/$build/sim${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
program="$PWD/$build/bin/vadrel"
if [ -n "${DISPLAY:-}" ] && [ "${VADREL_SCREENSHOT:-0}" != 1 ]; then
  exec "$program" "$@"
fi

# The screenshot shows the window connected to the simulated device: a
# settings store of its own asks for the automatic connection, the user's
# store is not touched.
demo_config=$(mktemp -d)
trap 'rm -rf "$demo_config"' EXIT
printf 'AutoConnect=1\nLocalDirectory=%s\n' "$demo_config" > "$demo_config/Telvor Vadrel.conf"
export XDG_CONFIG_HOME="$demo_config"
shot="$PWD/build/vadrel-window.png"
seconds=${VADREL_SCREENSHOT_AFTER:-4}
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  "$1" & pid=$!
  sleep "$2"
  import -window root "$3"
  kill $pid 2>/dev/null; wait $pid 2>/dev/null || true
' _ "$program" "$seconds" "$shot"
echo "Screenshot of the window: $shot"
