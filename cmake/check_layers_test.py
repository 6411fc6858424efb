"""Cases of the layering check on small trees made here."""
import os, subprocess, sys, tempfile
CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layers.py")

TABLE = "low low\nmid mid low\ntop top mid\nnest top/inner\n"
CASES = [
    # (file, text, passes)
    ("mid/a.cpp", '#include "low/x.hpp"\n', True),                 # a declared link
    ("top/a.cpp", '#include "top/b.hpp"\n#include <vector>\n', True),  # own folder, system header
    ("top/a.cpp", '#include "low/x.hpp"\n', False),                # only through mid: not declared
    ("low/a.cpp", '#include "mid/y.hpp"\n', False),                # upwards
    ("top/a.cpp", '#include "top/inner/z.hpp"\n', False),          # a nested folder of another target
    ("top/inner/a.cpp", '#include "top/b.hpp"\n', False),          # and from inside it outwards
    ("mid/a.cpp", '#include "elsewhere/q.hpp"\n', True),           # a folder the table does not name
    ("mid/a.cpp", '  #  include "top/b.hpp"\n', False),            # spacing of the directive
]


def run(file, text):
    with tempfile.TemporaryDirectory() as root:
        table = os.path.join(root, "layers.txt")
        open(table, "w").write(TABLE)
        for d in ("low", "mid", "top/inner"): os.makedirs(os.path.join(root, "src", d), exist_ok=True)
        path = os.path.join(root, "src", file)
        open(path, "w").write(text)
        stamp = os.path.join(root, "stamp")
        r = subprocess.run([sys.executable, CHECK, table, os.path.join(root, "src"), stamp],
                           capture_output=True, text=True)
        return r.returncode == 0, os.path.exists(stamp), r.stderr


def main():
    failed = 0
    for file, text, passes in CASES:
        ok, stamped, err = run(file, text)
        if ok != passes or stamped != passes or (not passes and file not in err):
            failed += 1
            print(f"FAIL {file} {text!r}: exit ok={ok} stamp={stamped}\n{err}")
    print(f"{len(CASES) - failed}/{len(CASES)} cases")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
