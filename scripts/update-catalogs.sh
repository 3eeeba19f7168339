#!/usr/bin/env bash
# Refreshes the message catalogs from the sources: extracts every text
# marked with _() (or N_(), in modules below the toolkit) into
# resources/po/vadrel.pot and merges it into each resources/po/<language>.po.
# New texts arrive untranslated, changed ones as fuzzy; translate them and
# drop the fuzzy mark before committing. The English catalog (en.po) holds
# only corrections of the source texts; new texts are not added to it.
#
#   scripts/update-catalogs.sh                   refresh template and catalogs
#   scripts/update-catalogs.sh --template FILE   only extract the texts into FILE
set -euo pipefail

only_template=""
if [ $# -gt 0 ]; then
  if [ "$1" = "--template" ] && [ $# -eq 2 ]; then
    only_template=$(realpath -m -- "$2")
  else
    echo "usage: $0 [--template FILE]" >&2
    exit 2
  fi
fi

cd "$(dirname "$0")/.."

pot=resources/po/vadrel.pot
# Every front end and layer whose texts a user can see; tests and the
# simulator show nothing to the user.
dirs=(app settings device session cli params)

# A fixed file order keeps the template stable from one run to the next.
mapfile -t sources < <(find "${dirs[@]}" -type f \( -name '*.cpp' -o -name '*.h' \) | LC_ALL=C sort)

extract() {
  xgettext --language=C++ --keyword=_ --keyword=N_ --from-code=UTF-8 \
    --add-comments=TRANSLATORS: --sort-by-file \
    --package-name=vadrel --package-version=1.0 \
    --msgid-bugs-address=vadrel@localhost \
    -o "$1" "${sources[@]}"
}

if [ -n "$only_template" ]; then
  extract "$only_template"
  exit 0
fi

tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
extract "$tmp"

# Keep the old template when only its creation date would change, so a
# run over unchanged sources leaves the tree untouched.
strip_date() { grep -v '^"POT-Creation-Date:' "$1"; }
if [ -f "$pot" ] && cmp -s <(strip_date "$pot") <(strip_date "$tmp"); then
  echo "$pot: unchanged"
else
  cp "$tmp" "$pot"
  echo "$pot: updated"
fi

for po in resources/po/*.po; do
  [ -e "$po" ] || continue
  case $(basename "$po") in
  en.po | en_*.po)
    # The sources' own language keeps only its corrections: a correction
    # whose source text changed goes, no guess takes its place.
    msgmerge --quiet --update --backup=none --no-fuzzy-matching "$po" "$pot"
    msgattrib --translated --no-fuzzy --no-obsolete -o "$po" "$po" ;;
  *)
    msgmerge --quiet --update --backup=none "$po" "$pot" ;;
  esac
  printf '%s: ' "$po"
  msgfmt --check --statistics -o /dev/null "$po" 2>&1
done
