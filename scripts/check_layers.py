#!/usr/bin/env python3
"""Checks that #include lines point down the layers, never up.

The layers are folders (LAYERS, lowest first). A file belongs to the folder
of the table that holds it most closely (runtime/datatypes/x.cpp to
runtime/datatypes, runtime/x.cpp to runtime); a file in no listed folder is
not checked. A file may include files of its own layer or of lower ones. A
lower layer that must call upward does so through a hook the upper layer
installs at start-up.

Prints every include that points upward and exits 1 when there is one.
"""
import os
import re
import sys

LAYERS = [
    ("core", ["runtime"]),
    ("host and scanner", ["runtime/host", "runtime/lexer", "view/backend/kws"]),
    ("datatypes", ["runtime/datatypes"]),
    ("evaluator", ["runtime/eval"]),
    ("library, view and console", ["library", "view/gui", "console"]),
    ("window-system back-ends", ["view/backend/qt", "view/backend/fake"]),
    ("start-up", ["boot"]),
]
RANK = {folder: rank for rank, (_, folders) in enumerate(LAYERS) for folder in folders}


def layer(path):
    """The rank of a file in the tree, or None for files outside the layers."""
    folder = os.path.dirname(path)
    while folder:
        if folder in RANK:
            return RANK[folder]
        folder = os.path.dirname(folder)
    return None


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    root = os.path.abspath(root)
    include = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
    faults = []
    checked = 0
    tops = sorted({folder.split("/")[0] for folder in RANK})
    for top in tops:
        for dirpath, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith((".h", ".cpp", ".inc")):
                    continue
                path = os.path.relpath(os.path.join(dirpath, name), root)
                own = layer(path)
                if own is None:
                    continue
                checked += 1
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = include.match(line)
                        if not m:
                            continue
                        target = m.group(1)
                        if not os.path.exists(os.path.join(root, target)):
                            continue  # generated at build time or a system header
                        theirs = layer(target)
                        if theirs is not None and theirs > own:
                            faults.append(f"{path}:{number}: {LAYERS[own][0]} includes {target} ({LAYERS[theirs][0]})")
    for fault in faults:
        print(fault)
    print(f"{checked} files checked, {len(faults)} includes pointing up a layer")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
