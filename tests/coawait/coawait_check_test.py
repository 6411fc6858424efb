#!/usr/bin/env python3
"""The co_await check on its two fixtures: it reports exactly the lines marked "caught" in
one and nothing in the other."""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import coawait_check  # noqa: E402


def lines_marked(text):
    return [i + 1 for i, line in enumerate(text.split("\n")) if line.rstrip().endswith("// caught")]


failed = False
for name, must_catch in (("caught.cpp.txt", True), ("clean.cpp.txt", False)):
    with open(os.path.join(here, "fixtures", name)) as f:
        text = f.read()
    want = lines_marked(text) if must_catch else []
    if must_catch and not want:
        print(f"{name}: no line is marked")
        failed = True
    got = [line for line, _ in coawait_check.check_text(text)]
    if got != want:
        failed = True
        print(f"{name}: reported lines {got}, expected {want}")
        for line, what in coawait_check.check_text(text):
            print(f"  {line}: {what}")
    else:
        print(f"{name}: {len(got)} reported, as expected")
sys.exit(1 if failed else 0)
