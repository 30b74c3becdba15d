#!/usr/bin/env python3
"""How far a header reaches: for each header asked about (default: every
header under domain/ports/), the number of .cpp files of the tree that
include it directly or through other headers, out of every .cpp file built.

It reads the `#include "..."` lines alone (the project writes them relative
to the repository root), so it needs no build: a quick check of what a
change of include lines does to the cost of touching a header. Conditional
includes count as taken. The build's own dependency log gives the exact
figure (scripts/touch-cost.sh); the two should be close.

  scripts/header-reach.py [--root DIR] [--with-bench] [--over PCT] [header...]
"""

import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
# Not built, or not the project's C++ sources. The benchmarks are built
# only on request (KAVO_BENCH).
SKIPPED = {"build", "frontend", "node_modules"}
SOURCES = (".cpp", ".hpp", ".h")


def sources(root, skipped):
    for top, dirs, files in os.walk(root):
        rel_top = os.path.relpath(top, root)
        dirs[:] = sorted(d for d in dirs if not d.startswith(".")
                         and not (rel_top == "." and d in skipped))
        for name in sorted(files):
            if name.endswith(SOURCES):
                yield os.path.normpath(os.path.join(rel_top, name))


def includes(root, path):
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        text = f.read()
    return [inc for inc in INCLUDE.findall(text)
            if os.path.isfile(os.path.join(root, inc))]


def reach(root, skipped):
    """Maps each header to the set of .cpp files that read it."""
    graph = {path: includes(root, path) for path in sources(root, skipped)}
    closure = {}

    def read_by(path, stack=()):
        # Everything a file reads, itself included; an include cycle
        # (guarded by #pragma once) just stops where it closes.
        if path in closure:
            return closure[path]
        seen = {path}
        for inc in graph.get(path, ()):
            if inc in stack:
                continue
            seen |= read_by(inc, stack + (path,))
        closure[path] = seen
        return seen

    units = [p for p in graph if p.endswith(".cpp")]
    readers = {}
    for unit in units:
        for header in read_by(unit):
            if header != unit:
                readers.setdefault(header, set()).add(unit)
    return units, readers


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("headers", nargs="*",
                        help="headers relative to the root (default: domain/ports/*.hpp)")
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), ".."),
                        help="the repository root (default: this script's repository)")
    parser.add_argument("--with-bench", action="store_true",
                        help="count bench/ too, as a KAVO_BENCH build does")
    parser.add_argument("--over", type=float, default=None, metavar="PCT",
                        help="list only the headers reaching more than PCT %%")
    args = parser.parse_args(argv)
    root = os.path.abspath(args.root)
    skipped = set(SKIPPED) if args.with_bench else SKIPPED | {"bench"}

    headers = args.headers
    if not headers:
        ports = os.path.join(root, "domain", "ports")
        headers = sorted(os.path.join("domain", "ports", n)
                         for n in os.listdir(ports) if n.endswith(".hpp"))
    missing = [h for h in headers if not os.path.isfile(os.path.join(root, h))]
    if missing:
        print("no such header: " + ", ".join(missing), file=sys.stderr)
        return 2

    units, readers = reach(root, skipped)
    rows = sorted(((len(readers.get(h, ())), h) for h in headers),
                  key=lambda row: (-row[0], row[1]))
    limit = 10.0 if args.over is None else args.over
    shown = under = 0
    for count, header in rows:
        share = 100.0 * count / len(units)
        if share <= limit:
            under += 1
        if args.over is None or share > args.over:
            shown += 1
            print(f"{count:5d} / {len(units)}  {share:5.1f} %  {header}")
    print(f"{under} of {len(rows)} headers at or under {limit:g} %")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
