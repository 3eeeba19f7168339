#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test (the GUI tests under Xvfb).
# The worker tests run once more under ThreadSanitizer.
#
#   bash scripts/test.sh          everything
#   bash scripts/test.sh quick    only the tests labelled "quick" (the unit
#                                 tests and the fast simulator tests, no
#                                 display), building only their programs
#   bash scripts/test.sh build    only the builds everything needs (CI builds
#                                 first, then runs the whole command)
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-all}
case $mode in all | quick | build) ;; *) echo "usage: test.sh [quick|build]" >&2; exit 2 ;; esac
bash scripts/setup.sh test

jobs=$(nproc)
build=build/test-asan
# A compiler cache, where the machine has one, makes rebuilds of other
# checkouts of the tree cheap; nothing depends on it.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVADREL_SANITIZE=address "${launcher[@]}" >/dev/null

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Every C++ file of the tree stands as .clang-format writes it.
if [ "$mode" != build ]; then bash scripts/format.sh check; fi

if [ "$mode" = quick ]; then
  # A test named NAME_libftdi runs NAME's program through libftdi1 over the libusb stand-in;
  # NAME_slow runs the slow part of NAME's program.
  tests=$(ctest --test-dir "$build" -N -L quick | sed -n 's/^ *Test *#[0-9]*: *//p')
  # Tests that run a script (no program of their own) have no target to build.
  known=$(cmake --build "$build" --target help | sed -n 's/^\([^: ]*\): .*/\1/p' | sort -u)
  targets=$(comm -12 <(sed 's/_libftdi$//; s/_slow$//' <<<"$tests" | sort -u) <(cat <<<"$known"))
  # shellcheck disable=SC2086
  cmake --build "$build" -j "$jobs" --target $targets
  started=$SECONDS
  status=0
  ctest --test-dir "$build" --output-on-failure -j "$jobs" -L quick --timeout 120 || status=$?
  echo "quick tests: $((SECONDS - started)) s after the build"
  exit $status
fi

cmake --build "$build" -j "$jobs"
# The ThreadSanitizer build: the programs of the tests labelled tsan and the
# stand-ins they load, built before any test runs.
tsan_tests=$(ctest --test-dir "$build" -N -L tsan | sed -n 's/^ *Test *#[0-9]*: *//p')
tbuild=build/test-tsan
if [ -n "$tsan_tests" ]; then
  cmake -S . -B "$tbuild" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVADREL_SANITIZE=thread "${launcher[@]}" >/dev/null
  # A test named NAME_libftdi runs NAME's program through libftdi1 over the libusb stand-in;
  # NAME_slow runs the slow part of NAME's program.
  targets=$(sed 's/_libftdi$//; s/_slow$//' <<<"$tsan_tests" | sort -u)
  stand_ins=ftd2xx
  if grep -q '_libftdi$' <<<"$tsan_tests"; then stand_ins="ftd2xx usb_sim"; fi
  # shellcheck disable=SC2086
  cmake --build "$tbuild" -j "$jobs" --target $stand_ins $targets
fi

if [ "$mode" = build ]; then exit 0; fi

started=$SECONDS
status=0
xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600 || status=$?
if [ -n "$tsan_tests" ]; then
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp
  xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --test-dir "$tbuild" --output-on-failure -L tsan --timeout 600 || status=$?
fi
echo "tests: $((SECONDS - started)) s after the build"
exit $status
