"""The layering of one include root, checked against the build's own targets.

Usage: check_layers.py TABLE ROOT [STAMP]

TABLE has one line per target, written by cmake/Layers.cmake from the targets' declared links:
"<target> <folder under ROOT> <linked layer target>...". A file of a folder may include headers
of its own folder and of the folders whose targets its own target links directly; any other
header of a folder in the table is a fault. Includes outside the table's folders (system, Qt,
generated files of no folder) are not checked. On success the stamp file is touched."""
import os, re, sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCES = (".cpp", ".hpp", ".h", ".cc")


def read_table(path):
    folders, links = {}, {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) < 2: continue
            folders[parts[0]] = parts[1].strip("/")
            links[parts[0]] = set(parts[2:])
    return folders, links


def owner(rel, folders):
    """The target whose folder holds `rel` (a path under the root); the deepest folder wins."""
    best = None
    for target, folder in folders.items():
        if rel == folder or rel.startswith(folder + "/"):
            if best is None or len(folder) > len(folders[best]): best = target
    return best


def faults(table, root):
    folders, links = read_table(table)
    out = []
    for target, folder in sorted(folders.items()):
        top = os.path.join(root, folder)
        for d, _, files in os.walk(top):
            for name in sorted(files):
                if not name.endswith(SOURCES): continue
                path = os.path.join(d, name)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                if owner(rel, folders) != target: continue  # a nested folder of another target
                text = open(path, errors="replace").read()
                for m in INCLUDE.finditer(text):
                    used = owner(m.group(1), folders)
                    if used is None or used == target or used in links[target]: continue
                    line = text.count("\n", 0, m.start()) + 1
                    out.append(f"{rel}:{line}: includes {m.group(1)} of {used}, which {target} does not link")
    return out


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    found = faults(argv[0], argv[1])
    for f in found: print(f, file=sys.stderr)
    if found:
        print(f"layering: {len(found)} include(s) cross a layer the targets do not declare", file=sys.stderr)
        return 1
    if len(argv) > 2:
        with open(argv[2], "w") as f: f.write("ok\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
