#!/usr/bin/env python3
"""Programs a CMake configure looks up or calls, read from CMake's own trace.

    cmake_calls.py <source dir> <trace.json>...

Reads traces written by `cmake --trace-expand --trace-format=json-v1` and
prints, for every command run from a list file inside the source directory:

    program <file>:<line>:<name or path>   find_program() names, and the first
                                           word after every COMMAND keyword
    file <path>                            every list file the configure read

The arguments are the ones CMake really evaluated: variables, foreach()
loops and function parameters are expanded, comments and text are not
commands. A COMMAND word that names one of the project's own targets, or a
generator expression ($<TARGET_FILE:...>), is the project's own program and
left out.
"""
import json
import os
import sys

# find_program() keywords that end the list of names.
FIND_KEYWORDS = {
    "HINTS", "PATHS", "PATH_SUFFIXES", "DOC", "REQUIRED", "NO_CACHE",
    "NAMES_PER_DIR", "VALIDATOR", "REGISTRY_VIEW", "ENV", "NO_DEFAULT_PATH",
    "NO_PACKAGE_ROOT_PATH", "NO_CMAKE_PATH", "NO_CMAKE_ENVIRONMENT_PATH",
    "NO_SYSTEM_ENVIRONMENT_PATH", "NO_CMAKE_SYSTEM_PATH", "NO_CMAKE_INSTALL_PREFIX",
    "CMAKE_FIND_ROOT_PATH_BOTH", "ONLY_CMAKE_FIND_ROOT_PATH",
    "NO_CMAKE_FIND_ROOT_PATH",
}
TARGET_COMMANDS = {"add_executable", "add_library", "add_custom_target"}


def main():
    source = os.path.realpath(sys.argv[1]) + os.sep
    entries = []
    real = {}
    for trace in sys.argv[2:]:
        with open(trace, encoding="utf-8") as lines:
            for line in lines:
                try:
                    entry = json.loads(line)
                except ValueError:
                    continue
                if "cmd" not in entry:
                    continue
                path = real.get(entry.get("file", ""))
                if path is None:
                    path = real[entry.get("file", "")] = os.path.realpath(entry.get("file", ""))
                if not path.startswith(source):
                    continue
                entry["where"] = path[len(source):]
                entries.append(entry)

    targets = {e["args"][0] for e in entries if e["cmd"].lower() in TARGET_COMMANDS and e["args"]}
    seen = set()
    for entry in entries:
        if entry["where"] not in seen:
            seen.add(entry["where"])
            print("file", entry["where"])
        args = entry["args"]
        names = []
        if entry["cmd"].lower() == "find_program" and len(args) > 1:
            if args[1] == "NAMES":
                for word in args[2:]:
                    if word in FIND_KEYWORDS:
                        break
                    names.append(word)
            else:
                names.append(args[1])
        for i, word in enumerate(args[:-1]):
            if word == "COMMAND":
                names.append(args[i + 1].split(";")[0])
        for name in names:
            if not name or name.startswith("$<") or name in targets or name.endswith("-NOTFOUND"):
                continue
            print("program %s:%d:%s" % (entry["where"], entry["line"], name))


if __name__ == "__main__":
    main()
