#!/usr/bin/env python3
"""The client's two stored files in the hostile run.

  hostile_files.py signed-in DIR     status 0 once DIR/account.json holds a session, the account
                                     and the profiles of its subscription
  hostile_files.py session DIR       status 0 once DIR/account.json holds a session
  hostile_files.py compare DIR SNAP  status 0 when DIR's account.json and settings.json exist,
                                     parse, and hold what SNAP's copies held; else prints why

What may change between the two: when the profiles were last fetched.
"""
import json
import sys
from pathlib import Path

FILES = ("account.json", "settings.json")


def load(path):
    try:
        return json.loads(path.read_text(encoding="utf-8")), None
    except FileNotFoundError:
        return None, f"{path.name} is missing"
    except (OSError, UnicodeDecodeError, json.JSONDecodeError) as e:
        return None, f"{path.name} does not parse: {e}"


def signed_in(folder, session_only=False):
    account, _ = load(folder / "account.json")
    if not isinstance(account, dict) or not isinstance(account.get("session"), str):
        return False
    profiles = account.get("profile_cache")
    return session_only or (isinstance(account.get("account_cache"), dict) and isinstance(profiles, dict)
                            and bool(profiles.get("profiles")))


def without_fetch_time(account):
    out = dict(account)
    if isinstance(out.get("profile_cache"), dict):
        out["profile_cache"] = {k: v for k, v in out["profile_cache"].items() if k != "fetched_at_ms"}
    return out


def compare(folder, snapshot):
    problems = []
    for name in FILES:
        before, error = load(snapshot / name)
        if error:
            problems.append(f"the snapshot's {error}")
            continue
        now, error = load(folder / name)
        if error:
            problems.append(error)
            continue
        if not isinstance(now, dict):
            problems.append(f"{name} is not a JSON object")
            continue
        if name == "account.json":
            before, now = without_fetch_time(before), without_fetch_time(now)
        for key in sorted(set(before) | set(now)):
            if before.get(key) != now.get(key):
                problems.append(f"{name}: {key} was {json.dumps(before.get(key))[:200]},"
                                f" is {json.dumps(now.get(key))[:200]}")
    for p in problems:
        print(p)
    return not problems


def main(argv):
    if len(argv) == 3 and argv[1] in ("signed-in", "session"):
        return 0 if signed_in(Path(argv[2]), argv[1] == "session") else 1
    if len(argv) == 4 and argv[1] == "compare":
        return 0 if compare(Path(argv[2]), Path(argv[3])) else 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
