#!/usr/bin/python3
"""Merges the subset files of one font weight into one TrueType face.

The npm package ships each weight as separate Latin and Cyrillic subsets of one family; Qt keeps
one file per family and weight and falls back to another family for glyphs missing from it, so a
window text that mixes both scripts would be drawn in two typefaces.

Usage: merge_font.py OUTPUT.ttf SUBSET.woff2...
"""
import sys

from fontTools.merge import Merger
from fontTools.ttLib import TTFont


def main(argv):
    if len(argv) < 3:
        sys.stderr.write("usage: merge_font.py OUTPUT.ttf SUBSET.woff2...\n")
        return 2
    output, inputs = argv[1], argv[2:]
    subsets = [TTFont(path) for path in inputs]
    families = {subset["name"].getDebugName(1) for subset in subsets}
    weights = {subset["OS/2"].usWeightClass for subset in subsets}
    if len(families) != 1 or len(weights) != 1:
        sys.stderr.write(f"merge_font.py: inputs are not one face: {sorted(families)} {sorted(weights)}\n")
        return 1
    merged = Merger().merge(inputs)
    merged.flavor = None
    # Same inputs, same bytes: the first subset's dates instead of the build time.
    merged["head"].created = subsets[0]["head"].created
    merged["head"].modified = subsets[0]["head"].modified
    merged.recalcTimestamp = False
    merged.save(output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
