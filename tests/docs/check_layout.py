#!/usr/bin/env python3
"""The map of the code (docs/layout.md) against the tree: every folder and
file it names in backticks exists, and every top-level folder of the build
(one with a CMakeLists.txt) has its place in the map. Fails naming each
path that is missing or unnamed.

  check_layout.py SOURCE_ROOT [MAP]        (MAP defaults to docs/layout.md)
"""
import os
import re
import sys


def named_paths(text):
    """The paths the map names: backticked words with a slash, without the
    "Type::Function" and "fault_..." kind of names."""
    for word in re.findall(r"`([^`\s]+)`", text):
        if "/" in word and "::" not in word:
            yield word


def main():
    root = sys.argv[1]
    doc = sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, "docs", "layout.md")
    with open(doc, encoding="utf-8") as f:
        text = f.read()
    failures = []
    names = set(named_paths(text))
    if not names:
        failures.append("the map names no path")
    for name in sorted(names):
        path = os.path.join(root, name.rstrip("/"))
        if name.endswith("/") and not os.path.isdir(path):
            failures.append("no folder %s" % name)
        elif not name.endswith("/") and not os.path.exists(path):
            failures.append("no file %s" % name)
    for entry in sorted(os.listdir(root)):
        if os.path.isfile(os.path.join(root, entry, "CMakeLists.txt")) and entry + "/" not in names:
            failures.append("the map has no place for %s/" % entry)
    for failure in failures:
        print("FAIL", failure)
    print("%d paths named, %d failures" % (len(names), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
