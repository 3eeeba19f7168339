#!/usr/bin/env python3
"""The front ends see the session, not the lower insides: no header of the
card driver (device/card/), the FAT module (device/fat/) or the chip maker's
library binding (link/D2xx.h) is reachable through the includes of a file of
app/, cli/ or settings/, directly or through other headers of the tree.
Fails naming each such header with the chain that reaches it.

  check_front_includes.py SOURCE_ROOT
"""
import os
import re
import sys

FRONT = ("app", "cli", "settings")
INSIDE = (re.compile(r"^device/card/"), re.compile(r"^device/fat/"), re.compile(r"^link/D2xx\.h$"))
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def includes(root, path, cache):
    if path not in cache:
        try:
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                found = INCLUDE.findall(f.read())
        except OSError:
            found = []
        cache[path] = [p for p in found if os.path.exists(os.path.join(root, p))]
    return cache[path]


def main():
    root = sys.argv[1]
    cache = {}
    failures = set()
    for top in FRONT:
        for folder, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h")):
                    continue
                start = os.path.relpath(os.path.join(folder, name), root)
                # Breadth first: the shortest chain to each header.
                chains = {start: [start]}
                queue = [start]
                while queue:
                    current = queue.pop(0)
                    for header in includes(root, current, cache):
                        if header in chains:
                            continue
                        chains[header] = chains[current] + [header]
                        if any(p.match(header) for p in INSIDE):
                            failures.add(" -> ".join(chains[header]))
                        else:
                            queue.append(header)
    for failure in sorted(failures):
        print("FAIL", failure)
    print("%d lower headers reached from a front end" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
