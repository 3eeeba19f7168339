#!/usr/bin/env bash
# Every program that the build, the tests, the demo and the benchmark call is
# one that scripts/setup.sh installs and checks, or one that every Debian
# system has (a package that is Essential or of priority "required"). A
# program that is only here because someone installed it by hand fails this
# check now instead of the next build on a new machine.
#
#   check_setup_tools.sh <source dir> [<setup script>]
#
# CMake is read by CMake: each build's top list file (one with a project() of
# its own that no other configure reads, the deepest first) is configured into a scratch directory with CMake's trace on, and
# cmake_calls.py takes from the trace every find_program() name and the first
# word after every COMMAND, with variables and loops expanded, in every list
# file the configure read. A list file that calls programs but no configure
# reads cannot be checked and fails.
#
# Shell scripts and C++ sources are read as text: a name counts as called
# where it stands where a command starts: the start of a shell command (line
# start, after "$(", "|", "&&", ";", "exec") followed by a space or the end of
# the command, and the start of a string in C++ sources (std::system and popen
# take commands built from strings). Shell keywords and builtins, and the
# script's own functions, are no programs. Only names that are programs on
# this machine's PATH are judged.
set -uo pipefail

src=$(cd "$1" && pwd)
setup=${2:-$src/scripts/setup.sh}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

declared=$(bash "$setup" --list-tools) || { echo "FAIL: $setup --list-tools failed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Words that stand where a command could start in a string of the sources
# but are text there, not commands.
not_commands=" as idle open stream time w which write "

mapfile -t sources < <(cd "$src" && {
    ls .ci/run 2>/dev/null
    find cmake scripts tests bench sim packaging -type f \
        \( -name '*.sh' -o -name '*.cpp' -o -name '*.h' -o -name '*.in' \) 2>/dev/null
} | grep -vxF "${setup#"$src"/}" | sort -u)

# --- CMake: what the configures really evaluate ---------------------------------
mapfile -t lists < <(cd "$src" && find . -name CMakeLists.txt -o -name '*.cmake' | sed 's|^\./||' |
    grep -v -e '^build/' -e '/build/' | sort)
cmake_calls=""
traces=()
configure() { # configure <directory holding the top list file>
    local n=${#traces[@]}
    if ! cmake -S "$src/$1" -B "$work/build$n" -G Ninja --trace-expand --trace-format=json-v1 \
            --trace-redirect="$work/trace$n.json" >"$work/configure$n.log" 2>&1; then
        echo "FAIL: configuring $1 failed:" >&2
        tail -n 20 "$work/configure$n.log" >&2
        exit 1
    fi
    traces+=("$work/trace$n.json")
    calls=$(python3 "$here/cmake_calls.py" "$src" "$work/trace$n.json") ||
        { echo "FAIL: reading the CMake trace failed" >&2; exit 1; }
    cmake_calls+=$calls$'\n'
}
read_list() { grep -qxF "file $1" <<<"$cmake_calls"; }
# The deepest top first: a top list file that takes in another one (the
# benchmark's build takes in the program's) reads both in one configure.
mapfile -t tops < <(cd "$src" && for list in "${lists[@]}"; do
    case $list in CMakeLists.txt | */CMakeLists.txt) ;; *) continue ;; esac
    grep -qE '^[[:space:]]*project[[:space:]]*\(' "$list" && echo "$(tr -cd / <<<"$list" | wc -c) $list"
done | sort -k1,1nr -k2 | cut -d' ' -f2)
for list in "${tops[@]}"; do
    read_list "$list" || configure "$(dirname "$list")"
done
# A list file that only another platform's build reads (the Windows tests)
# is read as text: the first word after each COMMAND is judged as a called
# program. One that finds programs, or names them through variables, cannot
# be judged so and fails.
unread=0
text_calls=""
for list in "${lists[@]}"; do
    read_list "$list" && continue
    grep -qE '(find_program|COMMAND)' "$src/$list" || continue
    words=$(grep -noE 'COMMAND[[:space:]]+[^[:space:])]+' "$src/$list" | sed -E 's/^([0-9]+):COMMAND[[:space:]]+/\1:/')
    if grep -q 'find_program' "$src/$list" || grep -qE '^[0-9]+:[^A-Za-z]' <<<"$words"; then
        echo "FAIL: $list calls programs but no configure reads it" >&2
        unread=$((unread + 1))
        continue
    fi
    text_calls+=$(sed "s|^|$list:|" <<<"$words")$'\n'
done

# --- Shell scripts and C++ sources: names where a command starts ----------------
# file:line:name for every name in a command position.
candidates=$(sed -n 's/^program //p' <<<"$cmake_calls"
printf '%s' "$text_calls"
cd "$src" && for f in "${sources[@]}"; do
    case $f in
    *.cpp | *.h)
        grep -noE '"(\$\(|[[:space:]]*)[A-Za-z][A-Za-z0-9._+-]*( |")' "$f" |
            sed -E 's/^([0-9]+):"(\$\()?[[:space:]]*([^ "]*).*/\1:\3/' ;;
    *)
        # The script's own functions are not looked up on the PATH.
        functions=" $(sed -nE 's/^[[:space:]]*(function[[:space:]]+)?([A-Za-z_][A-Za-z0-9_-]*)[[:space:]]*\(\)[[:space:]]*\{?.*/\2/p' "$f" | tr '\n' ' ') "
        # A line continued from the one before starts no command, unless
        # the command it continues runs its arguments (xvfb-run, exec, ...).
        awk '{
                line = $0
                if (!cont)
                    runner = ($1 ~ /^(xvfb-run|exec|env|timeout|nice|sudo|\$sudo|dbus-run-session|xargs|time)$/)
                else if (!runner)
                    line = "\\ " line
                print line
                cont = ($0 ~ /\\$/)
            }' "$f" |
        grep -noE '(^[[:space:]]*|\$\(|\|\|? *|&& *|; *|\bexec +|^[[:space:]]*[A-Za-z_]+=\$\()[A-Za-z][A-Za-z0-9._+-]*([[:space:];|&)]|$)' |
            sed -E 's/[[:space:];|&)]$//' |
            sed -E 's/^([0-9]+):.*[^A-Za-z0-9._+-]([A-Za-z][A-Za-z0-9._+-]*)$/\1:\2/; s/^([0-9]+):([A-Za-z][A-Za-z0-9._+-]*)$/\1:\2/' |
            while IFS=: read -r line name; do
                [[ $functions == *" $name "* ]] || echo "$line:$name"
            done ;;
    esac | sed "s|^|$f:|"
done)

# Shell keywords (if, for) and builtins (kill, echo, test) are never looked
# up on the PATH. The lookups below run without a subshell each: there are a
# few thousand names.
declare -A shell_word
while read -r word; do shell_word[$word]=1; done < <(compgen -k; compgen -b)
IFS=: read -r -a path_dirs <<<"$PATH"
on_path() { # on_path NAME: sets found to the program NAME on PATH, or fails
    local dir
    for dir in "${path_dirs[@]}"; do
        [ -f "${dir:-.}/$1" ] && [ -x "${dir:-.}/$1" ] && { found=${dir:-.}/$1; return 0; }
    done
    return 1
}

# A CMake word may be a path (a find_program() result, ${CMAKE_COMMAND}): the
# program is that file; files of the sources or of a build are our own.
declare -A where=() seen=() path_of=()
while IFS=: read -r file line name; do
    [ -n "$name" ] || continue
    path=""
    if [[ $name == */* ]]; then
        case $name in "$src"/* | "$work"/*) continue ;; esac
        [ -x "$name" ] && [ -f "$name" ] || continue
        path=$name
        name=${name##*/}
    fi
    [ -n "${where[$name]:-}" ] || [ -n "${seen[$name]:-}" ] && continue
    seen[$name]=1
    if [ -z "$path" ]; then
        [[ $not_commands == *" $name "* ]] && continue
        [ -n "${shell_word[$name]:-}" ] && continue
        on_path "$name" || continue
        path=$found
    fi
    where[$name]="$file:$line"
    path_of[$name]=$path
done <<<"$candidates"

# The packages of the programs setup.sh does not name, in one dpkg call (each
# call reads the whole package database). Merged /usr: dpkg may know
# /usr/bin/x as /bin/x, and a program may be a link to another.
declare -A variants=()
all_variants=()
for name in "${!where[@]}"; do
    grep -qxF "$name" <<<"$declared" && continue
    path=${path_of[$name]}
    real=$(readlink -f "$path")
    variants[$name]="$path ${path#/usr} $real ${real#/usr}"
    all_variants+=($path ${path#/usr} $real ${real#/usr})
done
declare -A owner=()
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
        echo "FAIL: ${where[$name]} calls $name (${path_of[$name]}), which no package installed: setup.sh must install it" >&2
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

failures=$((failures + unread))
if [ "$failures" -ne 0 ]; then
    echo "$failures program(s) called but not set up" >&2
    exit 1
fi
echo "${#where[@]} programs called, all set up"
