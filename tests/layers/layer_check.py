#!/usr/bin/env python3
"""The layer order, checked over every #include "..." of the tree.

Each folder of C++ code is one module (cmake/module.cmake), and CMake
writes which module may include which (LAYERS, one line per module:
"MODULE FOLDER deps DEP... test TEST_DEP..."). Three rules:

  layer order: a file includes headers of its own module and of the
    modules its module depends on (DEPS, and what those depend on in turn);
    test code (*_test.cpp, *_bench.cpp, *_fuzz.cpp, test_*.h, and the
    modules only tests link) also those of TEST_DEPS. So main -> web/server -> web/{static,requestlog} ->
    web/dispatch -> web/log -> lib/*, and lib/* by their own DEPS.
  test code apart: code that ships includes no test code.
  no include cycle: no two concepts of a folder (a header and its .cpp)
    include each other, directly or through others.

Usage: layer_check.py LAYERS SOURCE_DIR. Prints each wrong include with the
rule's name and exits 1, or prints a summary line and exits 0.
"""

import os
import re
import subprocess
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
TEST_FILE = re.compile(r"(_test|_bench|_fuzz)\.cpp$|(^|/)test_[^/]*\.h$")
CPP = (".cpp", ".h")


def read_layers(path):
    """Returns {module: (folder, deps, test_deps)}; a module named twice
    (a folder whose program links more) gets the union."""
    layers = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            words = line.split()
            if len(words) < 2:
                continue
            name, folder = words[0], words[1]
            i = words.index("test")
            deps, test = words[3:i], words[i + 1:]
            if name in layers:
                _, d, t = layers[name]
                deps, test = d + deps, t + test
            layers[name] = (folder, deps, test)
    return layers


def closure(layers, roots):
    """The modules reachable from `roots` through DEPS, roots included."""
    seen, todo = set(), [r for r in roots if r in layers]
    while todo:
        m = todo.pop()
        if m in seen:
            continue
        seen.add(m)
        todo.extend(d for d in layers[m][1] if d in layers)
    return seen


def tracked_files(root):
    try:
        out = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard",
                              "--", "*.cpp", "*.h"],
                             check=True, capture_output=True).stdout
        files = [f for f in out.decode().split("\0") if f]
        if files:
            return files
    except (OSError, subprocess.CalledProcessError):
        pass
    files = []
    for top, dirs, names in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith(".") and d != "build"]
        for n in names:
            if n.endswith(CPP):
                files.append(os.path.relpath(os.path.join(top, n), root))
    return files


def main():
    layers_path, root = sys.argv[1], sys.argv[2]
    layers = read_layers(layers_path)
    folders = sorted(((f, m) for m, (f, _, _) in layers.items()), key=lambda p: -len(p[0]))

    def module_of(path):
        for folder, m in folders:
            if path.startswith(folder + "/") and "/" not in path[len(folder) + 1:]:
                return m
        return None

    allowed = {m: closure(layers, [m]) for m in layers}
    allowed_test = {m: closure(layers, [m] + layers[m][2]) for m in layers}

    # Modules only tests link (lib/http/testing) hold test code.
    test_modules = {m for m in layers
                    if any(m in t for _, _, t in layers.values())
                    and not any(m in d for _, d, _ in layers.values())}

    def is_test(path):
        return bool(TEST_FILE.search(path)) or module_of(path) in test_modules

    def names(modules):
        return ", ".join(sorted(layers[m][0] for m in modules))

    files = tracked_files(root)
    present = set(files)
    faults = []
    edges = {}  # concept (path without extension) -> included concepts, same folder
    count = 0
    for path in files:
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        mine = module_of(path)
        test = is_test(path)
        unit = os.path.splitext(path)[0]
        for match in INCLUDE.finditer(text):
            count += 1
            inc = match.group(1)
            line = text.count("\n", 0, match.start()) + 1
            where = f"{path}:{line} includes {inc}"
            if inc not in present:
                faults.append(f"layer order: {where}, which is no file of the tree "
                              f"(includes name a file from the top of the tree)")
                continue
            theirs = module_of(inc)
            if mine is not None and theirs is not None:
                ok = allowed_test[mine] if test else allowed[mine]
                if theirs not in ok:
                    faults.append(f"layer order: {where}, but {layers[mine][0]} ({mine}) may "
                                  f"include only {names(ok)}" +
                                  ("" if test else " (test code also its TEST_DEPS)"))
                    continue
            if not test and is_test(inc):
                faults.append(f"test code apart: {where}, test code, from code that ships")
                continue
            if os.path.dirname(inc) == os.path.dirname(path) and not test:
                other = os.path.splitext(inc)[0]
                if other != unit:
                    edges.setdefault(unit, set()).add(other)

    # Include cycles between the concepts of a folder (Tarjan's SCC).
    index, low, stack, on, cycles = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on.add(v)
        for w in sorted(edges.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            scc = []
            while True:
                w = stack.pop()
                on.discard(w)
                scc.append(w)
                if w == v:
                    break
            if len(scc) > 1:
                cycles.append(sorted(scc))

    for v in sorted(edges):
        if v not in index:
            visit(v)
    for scc in cycles:
        faults.append("no include cycle: " + " <-> ".join(scc) +
                      " include each other; give one of them an interface of its own")

    for fault in faults:
        print(fault)
    if faults:
        print(f"layer check: {len(faults)} wrong include(s) in {len(files)} files")
        return 1
    print(f"layer check: {count} includes in {len(files)} files keep the layer order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
