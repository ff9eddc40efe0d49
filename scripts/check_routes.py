#!/usr/bin/env python3
"""Checks that the evaluator's fast routes and their list agree: every row
of KIV_ROUTES (runtime/eval/interpreter_internal.h) is noted somewhere in
runtime/eval/ (note_route(Route::kName, ...)), and every route the code
notes is a row. Prints each disagreement and exits 1 when there is one."""
import os
import re
import sys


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
    for f in faults:
        print(f)
    print(f"{len(rows)} routes listed, {len(faults)} disagreements")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
