#!/usr/bin/env python3
"""Checks that the include lines of src/ keep its layers one-way.

The folders of src/ sit in layers. support/ and platform/ are the bottom: they include each
other (the Platform interface and the bounded types it is written in) and nothing else of src/.
game/ (the game's callbacks and one frame's time allowance) includes only those two. The
components above them (commands, console, cvars, modules, net, regnames, screenshot, scans)
include each other and the layers below, and reach host/ only through host/client.h, the
aggregate that holds every component's state. host/ (the Client, the exports and the frame
loop) is the top. No file includes itself again through the files it includes: no include cycle.

Prints every include that breaks a rule and exits 1; exits 0 when none does.
Usage: check-layers.py [SRC_DIR]   (default: the src/ beside this script's folder)
"""

import os
import re
import sys

BOTTOM = {
    "support": {"platform"},
    "platform": {"support"},
    "game": {"support", "platform"},
}
COMPONENTS = {"commands", "console", "cvars", "modules", "net", "regnames", "screenshot", "scans"}
AGGREGATE = "host/client.h"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def read_includes(src):
    """{file relative to src: [(line number, included path relative to src)]} for src's own files."""
    files = {}
    for root, _, names in os.walk(src):
        for name in names:
            if not name.endswith((".h", ".cpp", ".c")):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            found = []
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if m:
                        found.append((number, m.group(1)))
            files[rel] = found
    for rel, found in files.items():
        files[rel] = [(n, inc) for n, inc in found if inc in files]
    return files


def folder(rel):
    return rel.split("/", 1)[0] if "/" in rel else ""


def layer_faults(files):
    faults = []
    for rel, found in sorted(files.items()):
        own = folder(rel)
        if own not in BOTTOM and own not in COMPONENTS and own != "host":
            faults.append(f"{rel}: {own or 'src'}/ is in no layer: name it in {os.path.basename(__file__)}")
        for number, inc in found:
            target = folder(inc)
            if target == own:
                continue
            if own in BOTTOM and target not in BOTTOM[own]:
                faults.append(f"{rel}:{number}: {own}/ may not include {inc}")
            elif own in COMPONENTS and target == "host" and inc != AGGREGATE:
                faults.append(f"{rel}:{number}: {own}/ reaches host/ only through {AGGREGATE}, not {inc}")
    return faults


def cycle_faults(files):
    """Include cycles among files, found by a depth-first search; each reported once, as its path."""
    faults = []
    seen_cycles = set()
    state = {}
    stack = []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for number, nxt in files.get(node, ()):
            if state.get(nxt) == 1:
                cycle = stack[stack.index(nxt):] + [nxt]
                key = frozenset(cycle)
                if key not in seen_cycles:
                    seen_cycles.add(key)
                    faults.append(f"{node}:{number}: include cycle {' -> '.join(cycle)}")
            elif state.get(nxt) is None:
                visit(nxt)
        stack.pop()
        state[node] = 2

    for node in sorted(files):
        if state.get(node) is None:
            visit(node)
    return faults


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "src")
    files = read_includes(src)
    if not files:
        print(f"check-layers: no source files under {src}")
        return 1
    faults = layer_faults(files) + cycle_faults(files)
    for fault in faults:
        print(f"check-layers: {fault}")
    if faults:
        return 1
    print(f"check-layers: {len(files)} files of {os.path.normpath(src)} keep their layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
