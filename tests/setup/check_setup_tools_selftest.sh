#!/usr/bin/env bash
# Shows that check_setup_tools.sh refuses what it must refuse: a program that
# no package brings (installed by hand) and a program of an optional package
# that setup.sh does not name, each called the way the tests call programs;
# and that it accepts them once setup.sh names them.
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

[ "$failures" -eq 0 ] && echo "the checker refuses what is not set up"
exit $((failures != 0))
