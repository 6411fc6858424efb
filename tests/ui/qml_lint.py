#!/usr/bin/env python3
"""Runs qmllint over the window's QML files and fails on any warning it prints.

One kind of warning is not taken: Qt 6.4's qmllint reports an id that is read from inside a
Component (a delegate, a Loader's inline component) but declared outside it as an unqualified
access, although the 6.4 engine resolves it through the component's creation context. Such a
warning is dropped only when the name at the reported place is an id declared in the same file
in a component (or the file's root) that also holds that place; every other unqualified access
(a bare property name, an id inside another component, an injected model role) still fails.

Usage: qml_lint.py QMLLINT SOURCE_DIR [--skip PATH[:LINE]]... -- QMLLINT_ARGS... -- FILES...
"""

import json
import os
import re
import subprocess
import sys
import tempfile

ID_RE = re.compile(r"\bid\s*:\s*([A-Za-z_]\w*)")
NAME_RE = re.compile(r"[A-Za-z_$][\w$]*")
# Component, or a property of a component type given an object.
COMPONENT_RE = re.compile(r"(^|[\s;])(Component|(sourceComponent|delegate|header|footer|highlight)\s*:\s*[A-Z][\w.]*)\s*$")


def object_spans(text):
    """(start, end) offsets of every brace pair, skipping strings and comments."""
    spans, stack = [], []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c in "\"'`":
            q = c
            i += 1
            while i < n and text[i] != q:
                i += 2 if text[i] == "\\" else 1
        elif text.startswith("//", i):
            i = text.find("\n", i)
            if i < 0:
                break
        elif text.startswith("/*", i):
            i = text.find("*/", i + 2)
            if i < 0:
                break
            i += 1
        elif c == "{":
            stack.append(i)
        elif c == "}" and stack:
            spans.append((stack.pop(), i))
        i += 1
    return spans


def is_component(text, brace):
    """Whether the object opened at brace is a component: a Component, or an object given to a
    property that takes one."""
    head = text[text.rfind("\n", 0, brace) + 1:brace]
    return bool(COMPONENT_RE.search(head))


def visible_ids(text, offset, spans):
    """The ids that code at offset can name: those of every object that lies in a component (or
    the file's root) which also holds offset."""
    components = [(0, len(text))] + [(a, b) for a, b in spans if is_component(text, a)]
    ids = set()
    for m in ID_RE.finditer(text):
        at = m.start()
        holders = [c for c in components if c[0] <= at <= c[1]]
        innermost = max(holders, key=lambda c: c[0])
        if innermost[0] <= offset <= innermost[1]:
            ids.add(m.group(1))
    return ids


def visible_id_access(path, line, column, cache):
    if path not in cache:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        starts = [0]
        for m in re.finditer("\n", text):
            starts.append(m.end())
        cache[path] = (text, starts, object_spans(text))
    text, starts, spans = cache[path]
    if line < 1 or line > len(starts):
        return False
    offset = starts[line - 1] + column - 1
    m = NAME_RE.match(text, offset)
    if not m:
        return False
    return m.group(0) in visible_ids(text, offset, spans)


def main(argv):
    qmllint, source_dir = argv[1], argv[2]
    rest = argv[3:]
    skip = set()
    while len(rest) >= 2 and rest[0] == "--skip":
        skip.add(rest[1])
        rest = rest[2:]
    if "--" not in rest or rest[0] != "--":
        sys.exit(__doc__)
    rest = rest[1:]
    split = rest.index("--")
    lint_args, files = rest[:split], rest[split + 1:]
    with tempfile.TemporaryDirectory() as tmp:
        report = os.path.join(tmp, "lint.json")
        run = subprocess.run([qmllint, *lint_args, "--json", report, *files], cwd=source_dir,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if not os.path.exists(report):
            print(run.stdout)
            print(f"qmllint wrote no report (exit {run.returncode})")
            return 1
        with open(report, encoding="utf-8") as f:
            data = json.load(f)
    cache, failures, dropped, skipped = {}, [], 0, 0
    for entry in data.get("files", []):
        path = entry["filename"]
        full = path if os.path.isabs(path) else os.path.join(source_dir, path)
        if not entry.get("success", True) and not entry.get("warnings"):
            failures.append(f"{path}: qmllint could not read the file")
        for w in entry.get("warnings", []):
            if w.get("type") not in ("warning", "critical"):
                continue
            line, col = w.get("line", 0), w.get("column", 0)
            rel = os.path.relpath(full, source_dir)
            if rel in skip or f"{rel}:{line}" in skip:
                skipped += 1
                continue
            if w.get("message") == "Unqualified access" and visible_id_access(full, line, col, cache):
                dropped += 1
                continue
            failures.append(f"{rel}:{line}:{col}: {w.get('message')}")
    for f in failures:
        print(f)
    print(f"{len(files)} files, {len(failures)} warnings; not counted: {dropped} ids read from "
          f"inside a component but declared outside it (the engine resolves them), {skipped} in "
          "skipped places")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
