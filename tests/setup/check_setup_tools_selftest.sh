#!/usr/bin/env bash
# Shows that check_setup_tools.sh refuses what it must refuse: a program that
# no package brings (installed by hand) and a program of an optional package
# that setup.sh does not name, each called the way the tests call programs
# (C++ strings, shell commands, find_program and COMMAND in nested CMake list
# files); that it accepts them once setup.sh names them; and that names of
# programs on the PATH that stand where no program runs (CMake commands,
# shell keywords, variables, functions) do not count.
#
#   check_setup_tools_selftest.sh <source dir>
set -uo pipefail
checker=$(cd "$1" && pwd)/tests/setup/check_setup_tools.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

mkdir -p "$work/tree/scripts" "$work/tree/tests/fake" "$work/bin"
printf '#!/bin/sh\necho vadrel-hand-made-tool\n' > "$work/bin/vadrel-hand-made-tool"
chmod +x "$work/bin/vadrel-hand-made-tool"
export PATH="$work/bin:$PATH"

# tree: the sources; listed: what the stand-in setup script names
run_case() { # run_case <expected status> <names setup lists...>
    local expected=$1; shift
    printf '#!/bin/sh\nprintf "%%s\\n" %s\n' "$*" > "$work/tree/scripts/setup.sh"
    out=$(bash "$checker" "$work/tree" 2>&1); status=$?
    [ "$status" -eq "$expected" ] || fail "listed [$*]: status $status, expected $expected: $out"
}

cat > "$work/tree/tests/fake/FakeTest.cpp" <<'CPP'
void Make() { std::system(("vadrel-hand-made-tool --size 2 '" + image + "'").c_str()); }
CPP
run_case 1 cmake
grep -q 'vadrel-hand-made-tool' <<<"$out" || fail "the hand-made program is not named: $out"
run_case 0 vadrel-hand-made-tool

cat > "$work/tree/tests/fake/check.sh" <<'SH'
#!/usr/bin/env bash
version=$(cmake --version)
SH
run_case 1 vadrel-hand-made-tool
grep -q 'cmake from the package cmake' <<<"$out" || fail "cmake's package is not named: $out"
run_case 0 vadrel-hand-made-tool cmake

# Names that are programs on this PATH but no commands where they stand: CMake
# commands, shell keywords, a variable being set, the script's own function,
# words of a list continued on the next line.
rm -rf "$work/tree/tests/fake"
mkdir -p "$work/tree/tests/fake" "$work/tree/sub" "$work/tree/other"
for word in project option add_subdirectory foreach find_program if status fail; do
    printf '#!/bin/sh\necho "%s must never run" >&2\nexit 127\n' "$word" > "$work/bin/$word"
    chmod +x "$work/bin/$word"
done
cat > "$work/tree/tests/fake/check.sh" <<'SH'
#!/usr/bin/env bash
fail() { echo "FAIL: $*" >&2; }
status=0
if [ "$status" -ne 0 ]; then
    fail "status $status"
fi
for word in status \
    if fail; do
    echo "$word"
done
SH
cat > "$work/tree/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(fake NONE)
add_subdirectory(sub)
CMAKE
cat > "$work/tree/sub/CMakeLists.txt" <<'CMAKE'
project(fake_sub NONE)
option(FAKE_OPTION "an option" ON)
foreach(step one two)
endforeach()
CMAKE
run_case 0 cmake
# A nested list file looks a program up through a loop variable: the name
# stands nowhere in the text after find_program.
cat >> "$work/tree/sub/CMakeLists.txt" <<'CMAKE'
foreach(tool vadrel-hand-made-tool)
  find_program(FAKE_${tool} ${tool} REQUIRED)
endforeach()
CMAKE
run_case 1 cmake
grep -q 'sub/CMakeLists.txt:6 calls vadrel-hand-made-tool' <<<"$out" ||
    fail "find_program in a nested list file is not checked: $out"
run_case 0 cmake vadrel-hand-made-tool
# A COMMAND in a nested list file, across lines.
cat > "$work/tree/sub/CMakeLists.txt" <<'CMAKE'
add_custom_target(fake_tool
  COMMAND
    vadrel-hand-made-tool --size 2)
CMAKE
run_case 1 cmake
grep -q 'sub/CMakeLists.txt:1 calls vadrel-hand-made-tool' <<<"$out" ||
    fail "COMMAND in a nested list file is not checked: $out"
run_case 0 cmake vadrel-hand-made-tool
# A list file that no configure here reads (another platform's) is read as
# text: the word after COMMAND is judged.
printf 'set(NOTHING_CALLED 1)\n' > "$work/tree/sub/CMakeLists.txt"
printf 'add_test(NAME t\n  COMMAND vadrel-hand-made-tool --version)\n' > "$work/tree/other/CMakeLists.txt"
run_case 1 cmake
grep -q 'other/CMakeLists.txt:2 calls vadrel-hand-made-tool' <<<"$out" ||
    fail "COMMAND in an unread list file is not checked: $out"
run_case 0 cmake vadrel-hand-made-tool
# One that names its program through a variable cannot be checked.
printf 'execute_process(COMMAND ${TOOL} --version)\n' > "$work/tree/other/CMakeLists.txt"
run_case 1 cmake vadrel-hand-made-tool
grep -q 'other/CMakeLists.txt calls programs but no configure reads it' <<<"$out" ||
    fail "an unread list file is not named: $out"
# With a project() of its own it is configured as a build of its own.
printf 'cmake_minimum_required(VERSION 3.20)\nproject(other NONE)\nexecute_process(COMMAND cmake --version OUTPUT_QUIET)\n' \
    > "$work/tree/other/CMakeLists.txt"
run_case 0 cmake vadrel-hand-made-tool

[ "$failures" -eq 0 ] && echo "the checker refuses what is not set up"
exit $((failures != 0))
