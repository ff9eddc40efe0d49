#!/usr/bin/env python3
"""Checks that the evaluator's fast routes, their list and their map agree:
every row of KIV_ROUTES (runtime/eval/interpreter_internal.h) is noted
somewhere in runtime/eval/ (note_route(Route::kName, ...)), and every route
the code notes is a row; the map of routes at the top of that header has
one entry for each row, by its name and in its order, and every function
an entry names after a file (`interpreter_calls.cpp word_call`) is in that
file. Prints each disagreement and exits 1 when there is one."""
import os
import re
import sys


def check_map(header, routes, evaldir):
    """The map's entries against the rows and the code."""
    names = re.findall(r'X\(k\w+, "([\w-]+)"', routes)
    start = header.find("(one line a route of KIV_ROUTES below, by its name)")
    end = header.find("#pragma once")
    if start < 0 or end < start:
        return ["no map of routes in runtime/eval/interpreter_internal.h"]
    entries = []  # (name, text)
    for line in header[start:end].splitlines()[1:]:
        e = re.match(r"//   ([\w-]+)\s+(.*)", line)
        if e:
            entries.append([e.group(1), e.group(2)])
        elif entries and line.startswith("//"):
            entries[-1][1] += " " + line[2:].strip()
    faults = []
    if [n for n, _ in entries] != names:
        faults.append("the map's entries %s are not the routes %s in their order" % ([n for n, _ in entries], names))
    sources = {}
    for name, text in entries:
        for file, function in re.findall(r"([\w/]+\.(?:cpp|h))\s+(\w+)", text):
            path = os.path.join(evaldir, os.path.basename(file))
            if not os.path.exists(path):
                faults.append(f"map entry {name}: no file {file}")
                continue
            if path not in sources:
                sources[path] = open(path, encoding="utf-8").read()
            if not re.search(r"\b%s\b" % re.escape(function), sources[path]):
                faults.append(f"map entry {name}: {file} has no {function}")
    return faults


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    evaldir = os.path.join(root, "runtime", "eval")
    header = open(os.path.join(evaldir, "interpreter_internal.h"), encoding="utf-8").read()
    m = re.search(r"#define KIV_ROUTES\(X\)(.*?)\n\n", header, re.S)
    if not m:
        print("no KIV_ROUTES list in runtime/eval/interpreter_internal.h")
        return 1
    rows = re.findall(r"X\((k\w+),", m.group(1))
    noted = set()
    for name in sorted(os.listdir(evaldir)):
        if name.endswith((".cpp", ".h")):
            text = open(os.path.join(evaldir, name), encoding="utf-8").read()
            noted.update(re.findall(r"note_route\((?:\w+::)*Route::(k\w+)", text))
    faults = [f"route {r} is listed but no code notes it" for r in rows if r not in noted]
    faults += [f"route {r} is noted but not listed in KIV_ROUTES" for r in sorted(noted) if r not in rows]
    faults += check_map(header, m.group(1), evaldir)
    for f in faults:
        print(f)
    print(f"{len(rows)} routes listed, {len(faults)} disagreements")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
