#!/usr/bin/env bash
# Feeds check-catalogs.sh copies of the real catalog with one fault each
# and expects every one to be refused, while the untouched copy passes.
#
#   check-catalogs-selftest.sh SOURCE_ROOT
set -uo pipefail

root=${1:?usage: check-catalogs-selftest.sh SOURCE_ROOT}
here=$(dirname "$0")
catalog=$root/resources/po/de.po
glossary=$root/resources/po/de.glossary

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Rewrites the entry whose msgid, in its escaped catalog form with the
# line segments joined, is MSGID:
#   MODE=drop      removes the entry
#   MODE=fuzzy     marks it fuzzy
#   MODE=sub       replaces the regex RE by REP in each line of its msgstr
# Fails when no entry matched, so a fixture cannot silently stay intact.
edit() {
  MSGID=$1 MODE=$2 RE=${3:-} REP=${4:-} awk '
    function text(line) { sub(/^[^"]*"/, "", line); sub(/"[ \t]*$/, "", line); return line }
    BEGIN { RS = ""; ORS = "\n\n"; mode = ENVIRON["MODE"] }
    {
      n = split($0, line, "\n"); id = ""; first = 0; last = 0; where = ""
      for (i = 1; i <= n; i++) {
        if (line[i] ~ /^msgid /) { where = "id"; first = i; id = text(line[i]) }
        else if (line[i] ~ /^msgstr/) { where = "str"; last = n }
        else if (line[i] ~ /^"/ && where == "id") id = id text(line[i])
      }
      if (first == 0 || id != ENVIRON["MSGID"]) { print; next }
      found = 1
      if (mode == "drop") next
      if (mode == "fuzzy") line[first] = "#, fuzzy\n" line[first]
      out = ""; where = ""
      for (i = 1; i <= n; i++) {
        if (line[i] ~ /^msgstr/) where = "str"
        if (mode == "sub" && where == "str") sub(ENVIRON["RE"], ENVIRON["REP"], line[i])
        out = out (i > 1 ? "\n" : "") line[i]
      }
      print out
    }
    END { if (!found) exit 3 }' "$catalog"
}

passed=0
failed=0
# case NAME MSGID MODE [RE REP]: the checker must refuse the edited catalog.
case_refused() {
  local name=$1; shift
  local dir=$work/$name
  mkdir -p "$dir"
  cp "$glossary" "$dir/"
  if ! edit "$@" >"$dir/de.po" || cmp -s "$dir/de.po" "$catalog"; then
    echo "FAIL $name: the fault could not be put into the fixture"
    failed=$((failed + 1))
    return
  fi
  if bash "$here/check-catalogs.sh" "$root" "$dir" >"$dir/log" 2>&1; then
    echo "FAIL $name: the checker accepted a faulty catalog"
    failed=$((failed + 1))
  else
    echo "ok $name"
    passed=$((passed + 1))
  fi
}

mkdir -p "$work/intact"
cp "$catalog" "$work/intact/de.po"
cp "$glossary" "$work/intact/"
if bash "$here/check-catalogs.sh" "$root" "$work/intact" >"$work/intact/log" 2>&1; then
  echo "ok intact"
  passed=$((passed + 1))
else
  echo "FAIL intact: the checker refused the real catalog"
  cat "$work/intact/log"
  failed=$((failed + 1))
fi

case_refused missing-text        'Preview image' drop
case_refused fuzzy-text          'Preview image' fuzzy
case_refused empty-translation   'Preview image' sub '^msgstr ".*"$' 'msgstr ""'
case_refused format-changed      'Vadrel - connected to %s' sub '%s' '%d'
case_refused format-dropped      'Vadrel - connected to %s' sub '%s' ''
case_refused accelerator-key     '&Quit\tAlt-F4' sub 'Alt-F4' 'Alt-F5'
case_refused accelerator-dropped '&Quit\tAlt-F4' sub '\\t.*"$' '"'
case_refused mnemonic-dropped    '&Quit\tAlt-F4' sub '&' ''
case_refused leading-space       ' does not exists!' sub '^msgstr " ' 'msgstr "'
case_refused trailing-space      'Available: ' sub ' "$' '"'
case_refused trailing-colon      'Device name:' sub ':"$' '"'
case_refused leading-line-break  '\nFirmware: not available' sub '^"\\n' '"'
case_refused glossary-word       'Open download folder' sub 'Download-Verzeichnis' 'Download-Ordner'

# The English catalog holds corrections only: each must still be a text of
# the sources and must change it. Its intact copy passes beside de.po.
english=$root/resources/po/en.po
# en_case NAME SED-SCRIPT: the checker must refuse the edited English catalog.
en_case() {
  local dir=$work/en-$1
  mkdir -p "$dir"
  cp "$catalog" "$dir/de.po"
  sed "$2" "$english" >"$dir/en.po"
  if cmp -s "$dir/en.po" "$english"; then
    echo "FAIL en-$1: the fault could not be put into the fixture"
    failed=$((failed + 1))
  elif bash "$here/check-catalogs.sh" "$root" "$dir" >"$dir/log" 2>&1; then
    echo "FAIL en-$1: the checker accepted a faulty English catalog"
    failed=$((failed + 1))
  else
    echo "ok en-$1"
    passed=$((passed + 1))
  fi
}
mkdir -p "$work/en-intact"
cp "$catalog" "$english" "$work/en-intact/"
if bash "$here/check-catalogs.sh" "$root" "$work/en-intact" >"$work/en-intact/log" 2>&1; then
  echo "ok en-intact"
  passed=$((passed + 1))
else
  echo "FAIL en-intact: the checker refused the real catalogs"
  cat "$work/en-intact/log"
  failed=$((failed + 1))
fi
en_case repeats-source   's/^msgstr "Contrast:"$/msgstr "Conrast:"/'
en_case text-not-in-sources 's/^msgid "Conrast:"$/msgid "Konrast:"/'
en_case colon-dropped    's/^msgstr "Contrast:"$/msgstr "Contrast"/'
en_case fuzzy            's/^msgid "Conrast:"$/#, fuzzy\nmsgid "Conrast:"/'

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
