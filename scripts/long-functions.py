#!/usr/bin/env python3
"""Lists the functions of the product code longer than a limit, longest
first: a brace counter over the C++ sources, good enough for this code's
layout (a definition's body opens on its header's last line, strings and
comments do not hold unbalanced braces).

  long-functions.py [LIMIT] [FOLDER...]   (defaults: 100, the product folders)
"""
import os
import re
import sys

# The program's own folders; sim/ is the tests' stand-in, not the program.
PRODUCT = ["app", "settings", "cli", "session", "params", "device", "link", "common"]


def strip(line):
    line = re.sub(r'"(\\.|[^"\\])*"', '""', line)
    line = re.sub(r"'(\\.|[^'\\])*'", "''", line)
    return line.split("//")[0]


def functions(path):
    depth = 0            # braces open, namespaces not counted
    namespaces = []      # depths at which a namespace block was opened
    start = None
    header = ""
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = f.readlines()
    for number, raw in enumerate(lines, 1):
        line = strip(raw)
        for ch in line:
            if ch == "{":
                if depth == 0 and start is None:
                    if re.match(r"\s*(inline\s+)?namespace\b", header + line) or \
                            re.search(r"\bnamespace\b[^;]*$", line):
                        namespaces.append(depth)
                        header = ""
                        continue
                    if "(" in header + line:
                        start = (number, (header + line).strip())
                depth += 1
            elif ch == "}":
                if depth == 0 and namespaces:
                    namespaces.pop()
                    continue
                depth -= 1
                if depth == 0 and start is not None:
                    yield start[0], number, start[1]
                    start = None
        if depth == 0 and start is None:
            header = (header + " " + line.strip()) if line.strip() and not line.strip().endswith((";", "}")) else ""


def main():
    args = sys.argv[1:]
    limit = int(args.pop(0)) if args and args[0].isdigit() else 100
    folders = args or PRODUCT
    found = []
    for folder in folders:
        for root, _, files in os.walk(folder):
            for name in files:
                if name.endswith((".cpp", ".h")):
                    path = os.path.join(root, name)
                    for first, last, head in functions(path):
                        if last - first + 1 > limit:
                            found.append((last - first + 1, path, first, head))
    try:
        for length, path, first, head in sorted(found, reverse=True):
            print("%5d  %s:%d  %s" % (length, path, first, re.sub(r"\s+", " ", head)[:90]))
    except BrokenPipeError:  # a reader such as head that has seen enough
        sys.stderr.close()


if __name__ == "__main__":
    main()
