#!/usr/bin/env bash
# Checks every message catalog against the texts in the sources:
#   - every text marked with _() has a translation (none missing, empty or fuzzy);
#     except in a catalog of the sources' own language (English, en*.po): it
#     holds only the texts it spells differently, so there every entry must
#     still be a text of the sources and must differ from it;
#   - format specifiers, menu mnemonics and the header are consistent (msgfmt);
#   - the accelerator after a tab is kept unchanged, and leading or trailing
#     spaces that the program concatenates with other text are kept;
#   - where a catalog has a glossary (de.po: de.glossary), each term of the
#     program is always the same word (check-glossary.py).
#
#   check-catalogs.sh SOURCE_ROOT [PO_DIR]    (PO_DIR defaults to resources/po)
set -uo pipefail

root=${1:?usage: check-catalogs.sh SOURCE_ROOT [PO_DIR]}
podir=${2:-$root/resources/po}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! bash "$root/scripts/update-catalogs.sh" --template "$work/sources.pot"; then
  echo "FAIL: the texts could not be extracted from the sources" >&2
  exit 1
fi

# Per message: the accelerator after the first tab and the spaces and colon
# at either end must match the source text. Both texts are compared in
# their escaped catalog form, where a tab is the two characters \t.
layout_check='
  function text(line) { sub(/^[^"]*"/, "", line); sub(/"[ \t]*$/, "", line); return line }
  function check(src, dst,   t) {
    if (src == "" || dst == "") return
    t = index(src, "\\t")
    if (t && (index(dst, "\\t") == 0 || substr(dst, index(dst, "\\t")) != substr(src, t)))
      report("accelerator changed", src, dst)
    if ((src ~ /^ /) != (dst ~ /^ /)) report("leading space differs", src, dst)
    if ((src ~ / $/) != (dst ~ / $/)) report("trailing space differs", src, dst)
    if ((src ~ /: ?$/) != (dst ~ /: ?$/)) report("trailing colon differs", src, dst)
  }
  function report(what, src, dst) { printf "  %s: \"%s\" -> \"%s\"\n", what, src, dst; bad = 1 }
  function flush(   n) {
    for (n in str) check(n == 0 ? id : plural, str[n])
    delete str; id = ""; plural = ""; field = ""
  }
  /^#~/ || /^[ \t]*$/ { flush(); next }
  /^#/ { if (field != "" && field != "id") flush(); next }
  /^msgid / { flush(); field = "id"; id = text($0); next }
  /^msgid_plural / { field = "plural"; plural = text($0); next }
  /^msgstr / { field = 0; str[0] = text($0); next }
  /^msgstr\[/ { field = substr($0, 8) + 0; str[field] = text($0); next }
  /^"/ {
    if (field == "id") id = id text($0)
    else if (field == "plural") plural = plural text($0)
    else if (field != "") str[field] = str[field] text($0)
  }
  END { flush(); exit bad }
'

failed=0
passed=0
shopt -s nullglob
catalogs=("$podir"/*.po)
if [ ${#catalogs[@]} -eq 0 ]; then
  echo "FAIL: no catalog in $podir" >&2
  exit 1
fi

# Entries of a catalog whose translation repeats its source text.
same_as_source='
  function text(line) { sub(/^[^"]*"/, "", line); sub(/"[ \t]*$/, "", line); return line }
  function flush() { if (field == "str" && id != "" && id == str) { printf "  \"%s\"\n", id; bad = 1 }
                     id = ""; str = ""; field = "" }
  /^#~/ || /^[ \t]*$/ { flush(); next }
  /^#/ { next }
  /^msgid / { flush(); field = "id"; id = text($0); next }
  /^msgid_plural / { field = "plural"; next }
  /^msgstr / { field = "str"; str = text($0); next }
  /^"/ { if (field == "id") id = id text($0); else if (field == "str") str = str text($0) }
  END { flush(); exit bad }
'

for po in "${catalogs[@]}"; do
  name=$(basename "$po")
  ok=1

  case $name in
  en.po | en_*.po)
    # The sources' own language: corrections only.
    if ! msgcmp --use-untranslated "$work/sources.pot" "$po" >"$work/msgcmp.log" 2>&1; then
      echo "FAIL $name: corrections of texts the sources no longer have:"
      sed 's/^/  /' "$work/msgcmp.log"
      ok=0
    fi
    msgattrib --translated --no-obsolete --no-wrap -o "$work/translated.po" "$po"
    if ! awk "$same_as_source" "$work/translated.po" >"$work/same.log" 2>&1; then
      echo "FAIL $name: entries that repeat their source text:"
      cat "$work/same.log"
      ok=0
    fi
    if [ "$(msgattrib --translated --no-obsolete "$po" | grep -c '^msgid ')" -lt 2 ]; then
      echo "FAIL $name: no correction in the catalog"
      ok=0
    fi
    ;;
  *)
    # msgcmp treats untranslated and fuzzy entries of the catalog as absent,
    # so this also catches texts that are present but not translated.
    if ! msgcmp "$po" "$work/sources.pot" >"$work/msgcmp.log" 2>&1; then
      echo "FAIL $name: texts of the sources without a translation:"
      sed 's/^/  /' "$work/msgcmp.log"
      ok=0
    fi
    msgattrib --untranslated --no-obsolete -o "$work/untranslated.po" "$po"
    if [ -s "$work/untranslated.po" ]; then
      echo "FAIL $name: untranslated entries:"
      awk 'BEGIN { RS = "" } NR > 1' "$work/untranslated.po" | grep -v '^#' | sed 's/^/  /'
      ok=0
    fi
    ;;
  esac
  msgattrib --only-fuzzy --no-obsolete -o "$work/fuzzy.po" "$po"
  if [ -s "$work/fuzzy.po" ]; then
    echo "FAIL $name: fuzzy entries:"
    awk 'BEGIN { RS = "" } NR > 1' "$work/fuzzy.po" | grep -v '^#' | sed 's/^/  /'
    ok=0
  fi
  # --check covers the format specifiers (count, order, types), line breaks
  # at either end and the header; the accelerator check wants exactly one
  # mnemonic wherever the source text has one.
  if ! msgfmt --check --check-accelerators='&' -o /dev/null "$po" >"$work/msgfmt.log" 2>&1; then
    echo "FAIL $name: msgfmt reports:"
    sed 's/^/  /' "$work/msgfmt.log"
    ok=0
  fi
  if ! awk "$layout_check" "$po" >"$work/layout.log" 2>&1; then
    echo "FAIL $name: texts whose layout differs from the source:"
    cat "$work/layout.log"
    ok=0
  fi

  # One word for each term, where the language has a glossary.
  glossary=${po%.po}.glossary
  if [ -f "$glossary" ] && ! python3 "$root/tests/catalogs/check-glossary.py" "$po" "$glossary" >"$work/glossary.log" 2>&1; then
    echo "FAIL $name: wording that leaves its glossary ($(basename "$glossary")):"
    cat "$work/glossary.log"
    ok=0
  fi

  if [ $ok -eq 1 ]; then
    echo "ok $name"
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
done

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
