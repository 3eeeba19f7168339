#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test (the GUI tests under Xvfb).
# The worker tests run once more under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test

jobs=$(nproc)
build=build/test-asan
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVADREL_SANITIZE=address >/dev/null
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600 || status=$?

if [ -n "$(ctest --test-dir "$build" -N -L tsan 2>/dev/null | grep -E '^ +Test +#')" ]; then
  tbuild=build/test-tsan
  cmake -S . -B "$tbuild" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVADREL_SANITIZE=thread >/dev/null
  # A test named NAME_libftdi runs NAME's program through the libftdi1 stand-in.
  tests=$(ctest --test-dir "$build" -N -L tsan | sed -n 's/^ *Test *#[0-9]*: *//p')
  targets=$(printf '%s\n' $tests | sed 's/_libftdi$//' | sort -u)
  stand_ins=ftd2xx
  if grep -q '_libftdi$' <<<"$tests"; then stand_ins="ftd2xx ftdi1_sim"; fi
  cmake --build "$tbuild" -j "$jobs" --target $stand_ins $targets
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp
  xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --test-dir "$tbuild" --output-on-failure -L tsan --timeout 600 || status=$?
fi
exit $status
