#!/usr/bin/env python3
"""Finds temporaries that g++ 12 destroys twice: a capturing lambda, or a braced temporary
(`Type{...}`, `f(x, {...})`), written inside a statement that holds a `co_await`.

g++ 12 runs the destructors of the members of such a temporary once more when the coroutine
resumes, so a captured shared pointer or string is freed twice. Name the lambda or the value
first, or pass the state as a parameter of a coroutine.

Usage: coawait_check.py PATH...   (folders are walked for .cpp, .cc, .hpp, .h)
Prints file:line: what, for each hit; exit status 1 when there is any, 0 when there is none.
"""
import os
import re
import sys

EXTENSIONS = (".cpp", ".cc", ".hpp", ".h")
IDENT = re.compile(r"[A-Za-z_][A-Za-z_0-9]*")
# Words after which `{` opens a block, not a braced temporary.
BLOCK_WORDS = {"else", "do", "try", "const", "noexcept", "override", "final", "mutable", "constexpr"}
# Words before `(` whose parentheses bound the full expression (the condition).
CONDITION_WORDS = {"if", "while", "switch", "for", "catch"}


def blank(src):
    """The source with comments, string and character literals blanked (lengths and line
    breaks kept), so that brackets inside them do not count."""
    out = list(src)
    i, n = 0, len(src)

    def wipe(a, b):
        for k in range(a, b):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        c = src[i]
        if src.startswith("//", i):
            j = src.find("\n", i)
            j = n if j < 0 else j
            wipe(i, j)
            i = j
        elif src.startswith("/*", i):
            j = src.find("*/", i + 2)
            j = n if j < 0 else j + 2
            wipe(i, j)
            i = j
        elif c == "R" and src.startswith('R"', i) and (i == 0 or not (src[i - 1].isalnum() or src[i - 1] == "_")):
            m = re.match(r'R"([^()\\ ]{0,16})\(', src[i:])
            if not m:
                i += 1
                continue
            end = src.find(")" + m.group(1) + '"', i + m.end())
            end = n if end < 0 else end + len(m.group(1)) + 2
            wipe(i + 1, end)
            i = end
        elif c in "\"'":
            if c == "'" and i > 0 and src[i - 1].isalnum():  # digit separator 1'000
                i += 1
                continue
            j = i + 1
            while j < n and src[j] != c and src[j] != "\n":
                j += 2 if src[j] == "\\" else 1
            wipe(i + 1, min(j, n))
            i = j + 1
        elif c == "#" and (i == 0 or src.rfind("\n", 0, i) == i - 1 or src[src.rfind("\n", 0, i) + 1:i].strip() == ""):
            # preprocessor line (with continuations)
            j = i
            while True:
                k = src.find("\n", j)
                if k < 0:
                    k = n
                    break
                if src[k - 1] != "\\":
                    break
                j = k + 1
            wipe(i, k)
            i = k
        else:
            i += 1
    return "".join(out)


def prev_token(s, i):
    """The token ending just before i (skipping blanks) and its start."""
    j = i - 1
    while j >= 0 and s[j].isspace():
        j -= 1
    if j < 0:
        return "", -1
    if s[j].isalnum() or s[j] == "_":
        k = j
        while k >= 0 and (s[k].isalnum() or s[k] == "_"):
            k -= 1
        return s[k + 1:j + 1], k + 1
    return s[j], j


def next_nonspace(s, i):
    while i < len(s) and s[i].isspace():
        i += 1
    return i


def match_close(s, i):
    """Index of the bracket that closes the one at i."""
    pairs = {"(": ")", "[": "]", "{": "}", "<": ">"}
    open_c, close_c = s[i], pairs[s[i]]
    depth = 0
    for k in range(i, len(s)):
        if s[k] == open_c:
            depth += 1
        elif s[k] == close_c:
            depth -= 1
            if depth == 0:
                return k
        elif open_c == "<" and s[k] in ";{}":
            return -1
    return -1


def lambda_at(s, i):
    """When s[i] is '[' opening a lambda: (captures text, index of its body's '{' or -1)."""
    if s.startswith("[[", i):
        return None
    tok, _ = prev_token(s, i)
    if tok and (IDENT.fullmatch(tok) or tok in ")]>") and tok not in ("return", "co_return", "co_yield", "co_await"):
        return None  # a subscript, or a structured binding after `auto`
    close = match_close(s, i)
    if close < 0:
        return None
    k = next_nonspace(s, close + 1)
    if k < len(s) and s[k] == "<":  # template parameters
        e = match_close(s, k)
        if e < 0:
            return None
        k = next_nonspace(s, e + 1)
    if k >= len(s):
        return None
    if s[k] == "(":
        e = match_close(s, k)
        if e < 0:
            return None
        k = e + 1
    elif s[k] != "{" and not s.startswith("mutable", k) and not s.startswith("->", k):
        return None
    body = s.find("{", k)
    stop = s.find(";", k)
    if body < 0 or (0 <= stop < body):
        return None
    return s[i + 1:close], body


def statement_extent(s, p):
    """Start and end of the statement, or the condition, that holds the co_await at p."""
    depth, i, start, bounded = 0, p - 1, 0, None
    while i >= 0:
        c = s[i]
        if c in ")]":
            depth += 1
        elif c == "}":
            nxt = next_nonspace(s, i + 1)
            if depth == 0 and (nxt >= len(s) or s[nxt] not in ",)(.]"):
                start = i + 1
                break
            depth += 1
        elif c in "([{":
            if depth == 0:
                if c == "{":
                    start = i + 1
                    break
                tok, _ = prev_token(s, i)
                if c == "(" and tok in CONDITION_WORDS:
                    start, bounded = i + 1, i
                    break
            else:
                depth -= 1
        elif c == ";" and depth == 0:
            start = i + 1
            break
        i -= 1
    if bounded is not None:
        end = match_close(s, bounded)
        return start, (len(s) if end < 0 else end)
    depth, i = 0, p
    while i < len(s):
        c = s[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                return start, i
            depth -= 1
        elif c == ";" and depth == 0:
            return start, i
        i += 1
    return start, len(s)


def hits_in(s, a, b):
    """(offset, what) for each capturing lambda and braced temporary in s[a:b], outside the
    bodies of lambdas written there."""
    found, i = [], a
    while i < b:
        c = s[i]
        if c == "[":
            lam = lambda_at(s, i)
            if lam is not None:
                captures, body = lam
                if captures.strip():
                    found.append((i, "capturing lambda [" + " ".join(captures.split()) + "]"))
                end = match_close(s, body)
                i = (body + 1) if end < 0 else end + 1
                continue
        elif c == "{":
            tok, _ = prev_token(s, i)
            braced = tok in ("(", ",", ">", "=") or (IDENT.fullmatch(tok or "") and tok not in BLOCK_WORDS)
            end = match_close(s, i)
            if braced:
                found.append((i, "braced temporary " + (tok if IDENT.fullmatch(tok or "") else "") + "{...}"))
                i = (i + 1) if end < 0 else end + 1
                continue
        i += 1
    return found


def check_text(src):
    s = blank(src)
    out, seen = [], set()
    for m in re.finditer(r"\bco_await\b", s):
        a, b = statement_extent(s, m.start())
        for off, what in hits_in(s, a, b):
            if off in seen:
                continue
            seen.add(off)
            out.append((s.count("\n", 0, off) + 1, what))
    return sorted(out)


def files_under(paths):
    for p in paths:
        if os.path.isfile(p):
            yield p
            continue
        for d, dirs, files in os.walk(p):
            dirs[:] = sorted(x for x in dirs if not x.startswith("."))
            for f in sorted(files):
                if f.endswith(EXTENSIONS):
                    yield os.path.join(d, f)


def main(argv):
    if not argv:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    total = 0
    for path in files_under(argv):
        with open(path, encoding="utf-8", errors="replace") as f:
            for line, what in check_text(f.read()):
                print(f"{path}:{line}: {what} inside a co_await statement")
                total += 1
    return 1 if total else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
