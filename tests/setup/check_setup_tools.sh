#!/usr/bin/env bash
# Every program that the build, the tests, the demo and the benchmark call is
# one that scripts/setup.sh installs and checks, or one that every Debian
# system has (a package that is Essential or of priority "required"). A
# program that is only here because someone installed it by hand fails this
# check now instead of the next build on a new machine.
#
#   check_setup_tools.sh <source dir> [<setup script>]
#
# A program counts as called where its name stands where a command starts:
# find_program() in CMake, the start of a shell command (line start, after
# "$(", "|", "&&", ";", "exec"), and the start of a string in C++ sources
# (std::system and popen take commands built from strings). Only names that
# are programs on this machine's PATH are judged.
set -uo pipefail

src=$(cd "$1" && pwd)
setup=${2:-$src/scripts/setup.sh}

declared=$(bash "$setup" --list-tools) || { echo "FAIL: $setup --list-tools failed" >&2; exit 1; }

# Words that stand where a command could start in a string of the sources
# but are text there, not commands.
not_commands=" as idle open stream time w which write "

mapfile -t sources < <(cd "$src" && {
    ls CMakeLists.txt .ci/run 2>/dev/null
    find cmake scripts tests bench sim packaging -type f \
        \( -name '*.sh' -o -name '*.cmake' -o -name 'CMakeLists.txt' -o -name '*.cpp' -o -name '*.h' -o -name '*.in' \) 2>/dev/null
} | grep -vxF "${setup#"$src"/}" | sort -u)

# file:line:name for every name in a command position.
candidates=$(cd "$src" && for f in "${sources[@]}"; do
    case $f in
    *.cpp | *.h)
        grep -noE '"(\$\(|[[:space:]]*)[A-Za-z][A-Za-z0-9._+-]*( |")' "$f" |
            sed -E 's/^([0-9]+):"(\$\()?[[:space:]]*([^ "]*).*/\1:\3/' ;;
    *.cmake | CMakeLists.txt)
        grep -noE 'find_program\([A-Za-z0-9_${}]+ +(NAMES +)?[A-Za-z][A-Za-z0-9._+-]*' "$f" |
            sed -E 's/^([0-9]+):find_program\([^ ]+ +(NAMES +)?/\1:/'
        grep -noE 'COMMAND +[A-Za-z][A-Za-z0-9._+-]*' "$f" | sed -E 's/^([0-9]+):COMMAND +/\1:/' ;;
    *)
        grep -noE '(^[[:space:]]*|\$\(|\|\|? *|&& *|; *|\bexec +|^[[:space:]]*[A-Za-z_]+=\$\()[A-Za-z][A-Za-z0-9._+-]*' "$f" |
            sed -E 's/^([0-9]+):.*[^A-Za-z0-9._+-]([A-Za-z][A-Za-z0-9._+-]*)$/\1:\2/; s/^([0-9]+):([A-Za-z][A-Za-z0-9._+-]*)$/\1:\2/' ;;
    esac | sed "s|^|$f:|"
done)

declare -A where seen
while IFS=: read -r file line name; do
    [ -n "$name" ] || continue
    [ -n "${where[$name]:-}" ] || [ -n "${seen[$name]:-}" ] && continue
    seen[$name]=1
    [[ $not_commands == *" $name "* ]] && continue
    # Shell builtins (kill, echo, test) are never looked up on the PATH.
    [ "$(type -t "$name" 2>/dev/null)" = builtin ] && continue
    type -P "$name" >/dev/null 2>&1 || continue
    where[$name]="$file:$line"
done <<<"$candidates"

# The packages of the programs setup.sh does not name, in one dpkg call (each
# call reads the whole package database). Merged /usr: dpkg may know
# /usr/bin/x as /bin/x, and a program may be a link to another.
declare -A variants
all_variants=()
for name in "${!where[@]}"; do
    grep -qxF "$name" <<<"$declared" && continue
    path=$(type -P "$name")
    real=$(readlink -f "$path")
    variants[$name]="$path ${path#/usr} $real ${real#/usr}"
    all_variants+=($path ${path#/usr} $real ${real#/usr})
done
declare -A owner
if [ ${#all_variants[@]} -gt 0 ]; then
    while IFS= read -r entry; do
        case $entry in diversion\ by*) continue ;; esac
        owner[${entry#*: }]=${entry%%: *}
    done < <(dpkg -S "${all_variants[@]}" 2>/dev/null)
fi

failures=0
for name in "${!variants[@]}"; do
    package=""
    for p in ${variants[$name]}; do
        package=${owner[$p]:-} && [ -n "$package" ] && break
    done
    if [ -z "$package" ]; then
        echo "FAIL: ${where[$name]} calls $name ($(type -P "$name")), which no package installed: setup.sh must install it" >&2
        failures=$((failures + 1))
        continue
    fi
    read -r priority essential < <(dpkg-query -W -f='${Priority} ${Essential}\n' "${package%%,*}" 2>/dev/null)
    if [ "${priority:-}" = required ] || [ "${essential:-}" = yes ]; then
        continue
    fi
    echo "FAIL: ${where[$name]} calls $name from the package $package, which setup.sh neither installs nor checks" >&2
    failures=$((failures + 1))
done

if [ "$failures" -ne 0 ]; then
    echo "$failures program(s) called but not set up" >&2
    exit 1
fi
echo "${#where[@]} programs called, all set up"
