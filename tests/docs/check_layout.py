#!/usr/bin/env python3
"""The map of the code (docs/layout.md) against the tree: every folder and
file it names in backticks exists, every function, type or member it names
in backticks ("Type::Function", "LinkRead") is a word of the product code,
and every top-level folder of the build (one with a CMakeLists.txt) has its
place in the map. Fails naming each path or name that is missing or
unnamed.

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


IDENTIFIER = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)*(\(\))?$")
# Folders whose code the map describes (tests and benchmarks have their own).
PRODUCT = ("app", "cli", "common", "device", "link", "params", "platform", "session",
           "settings", "sim")


def named_code(text):
    """The code names the map gives in backticks: identifiers, qualified or
    not, with or without "()"; words in quotes, flags and paths are not."""
    for word in re.findall(r"`([^`\s]+)`", text):
        if IDENTIFIER.match(word) and "_" not in word[:1]:
            yield word.rstrip("()")


def code_words(root):
    """Every identifier of the product code, and every "Type::Member" pair
    that a class body or a definition gives."""
    words, qualified = set(), set()
    for top in PRODUCT:
        for folder, _, files in os.walk(os.path.join(root, top)):
            for name in files:
                if not name.endswith((".cpp", ".h")):
                    continue
                with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                    code = f.read()
                words.update(re.findall(r"[A-Za-z_][A-Za-z0-9_]*", code))
                qualified.update(re.findall(r"([A-Za-z_][A-Za-z0-9_]*)::([A-Za-z_][A-Za-z0-9_]*)", code))
                # Members declared in a class or struct body.
                for body in re.finditer(r"(?:class|struct)\s+([A-Za-z_][A-Za-z0-9_]*)[^;{]*\{", code):
                    depth, i = 1, body.end()
                    while depth and i < len(code):
                        depth += {"{": 1, "}": -1}.get(code[i], 0)
                        i += 1
                    for member in re.findall(r"[A-Za-z_][A-Za-z0-9_]*", code[body.end():i]):
                        qualified.add((body.group(1), member))
    return words, qualified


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
    words, qualified = code_words(root)
    code_names = set(named_code(text))
    for name in sorted(code_names):
        parts = name.split("::")
        if len(parts) == 1 and name not in words:
            failures.append("no function or name %s in the code" % name)
        elif len(parts) > 1 and (parts[-2], parts[-1]) not in qualified:
            failures.append("no member %s in the code" % name)
    for entry in sorted(os.listdir(root)):
        if os.path.isfile(os.path.join(root, entry, "CMakeLists.txt")) and entry + "/" not in names:
            failures.append("the map has no place for %s/" % entry)
    for failure in failures:
        print("FAIL", failure)
    print("%d paths and %d code names named, %d failures" % (len(names), len(code_names), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
