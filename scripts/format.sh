#!/usr/bin/env bash
# Formats the tree's C++ files with .clang-format.
#
#   bash scripts/format.sh         rewrites every file that differs
#   bash scripts/format.sh check   lists the files that differ and fails
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-fix}
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "$mode" = check ]; then
  differ=$(clang-format --dry-run "${files[@]}" 2>&1 | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
  if [ -n "$differ" ]; then
    echo "not formatted as .clang-format says (bash scripts/format.sh fixes them):" >&2
    echo "$differ" >&2
    exit 1
  fi
  exit 0
fi
clang-format -i "${files[@]}"
