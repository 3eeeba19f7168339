#!/usr/bin/env python3
"""A catalog's wording against its glossary: wherever a source text uses a
term of the glossary, the translation uses the one word chosen for it, and
none of the words set aside for it.

  check-glossary.py CATALOG GLOSSARY

The glossary has one term per line, three fields separated by " | ":
a regular expression over the source text (case ignored), the word the
translation must hold, and the words (comma-separated) it must not hold.
Lines starting with "#" and empty lines are ignored. Prints each entry that
breaks a rule and exits 1 when there is one.
"""
import re
import sys


def entries(path):
    """(source, translation) for every entry of a .po file; a plural entry
    gives its singular source and all its translations joined."""
    with open(path, encoding="utf-8") as f:
        blocks = f.read().split("\n\n")
    for block in blocks:
        source, translation, field = [], [], None
        for line in block.splitlines():
            if line.startswith("#"):
                continue
            text = line[line.find('"') + 1 : line.rfind('"')] if '"' in line else ""
            if line.startswith("msgid "):
                field = source
            elif line.startswith("msgid_plural "):
                field = None
                continue
            elif line.startswith("msgstr"):
                field = translation
            elif not line.startswith('"'):
                field = None
            if field is not None:
                field.append(text)
        if "".join(source):
            yield "".join(source), " ".join(translation)


def main():
    catalog, glossary = sys.argv[1], sys.argv[2]
    rules = []
    with open(glossary, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            pattern, wanted, banned = (part.strip() for part in line.split(" | "))
            rules.append((re.compile(pattern, re.I), wanted,
                          [b.strip() for b in banned.split(",") if b.strip()]))
    bad = 0
    for source, translation in entries(catalog):
        if not translation:
            continue
        for pattern, wanted, banned in rules:
            if not pattern.search(source):
                continue
            if wanted and wanted.lower() not in translation.lower():
                print('  "%s" -> "%s": wants "%s"' % (source, translation, wanted))
                bad = 1
            for word in banned:
                if word.lower() in translation.lower():
                    print('  "%s" -> "%s": "%s" is not the word for it' % (source, translation, word))
                    bad = 1
    return bad


if __name__ == "__main__":
    sys.exit(main())
