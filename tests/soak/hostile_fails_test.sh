#!/usr/bin/env bash
# The hostile run fails when the client does what it must not: stand-ins start the real client
# and, once it has signed in, stop it (the window no longer answers) or, once it has ended,
# break its account.json. Each run must fail with the line that says so, in its process group
# nothing left. A limit of 400 s per case is only a safety net.
# Usage: hostile_fails_test.sh BUILD
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/zarnik-hostile-test-XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# stand_in NAME ACTION: a client that is the real one (exec), with a watcher beside it that waits
# for the sign-in and then runs ACTION ($client: the client's pid, $data: its data folder).
stand_in() {
  cat > "$tmp/$1" <<EOF
#!/bin/sh
client=\$\$
data="\$XDG_DATA_HOME/zarnik-vpn"
(
  until python3 "$here/hostile_files.py" signed-in "\$data"; do sleep 0.1; done
  $2
) &
exec "$build/src/zarnik-vpn"
EOF
  chmod +x "$tmp/$1"
}
# shellcheck disable=SC2016  # the actions run in the stand-in
stand_in stopping-client 'kill -STOP "$client"'
# shellcheck disable=SC2016
stand_in breaking-client 'while kill -0 "$client" 2>/dev/null; do sleep 0.1; done; printf "{\"session\":" > "$data/account.json"'

# name | stand-in | line the output must have
cases=(
  "the window stops answering|stopping-client|hostile: the window did not answer within 5 s"
  "account.json is broken|breaking-client|hostile: the stored files changed: account.json does not parse"
)

failures=0
set -m  # each run in a process group of its own
for row in "${cases[@]}"; do
  IFS='|' read -r name standin expect <<<"$row"
  dir="$tmp/case"
  rm -rf "$dir" && mkdir "$dir"
  status=0
  env ZARNIK_SOAK_CLIENT="$tmp/$standin" TMPDIR="$dir" timeout --verbose -k 5 400 \
    bash "$here/hostile_run.sh" "$build" 1 >"$dir/out" 2>&1 &
  group=$!
  wait "$group" || status=$?
  problems=()
  [ "$status" -ne 0 ] || problems+=("ended with status 0")
  ! grep -q '^timeout: sending signal' "$dir/out" || problems+=("still running after 400 s")
  grep -qF -- "$expect" "$dir/out" || problems+=("no line \"$expect\"")
  left=$(pgrep -g "$group" -a || true)
  [ -z "$left" ] || problems+=("left in its process group: $left")
  ! compgen -G "$dir/zarnik-soak-*" >/dev/null || problems+=("its work folder is left")
  if [ ${#problems[@]} -eq 0 ]; then
    printf 'ok   %-28s %s\n' "$name" "$(grep -m1 -F -- "$expect" "$dir/out")"
  else
    failures=$((failures + 1))
    printf 'FAIL %-28s status %s\n' "$name" "$status"
    printf '     %s\n' "${problems[@]}"
    sed 's/^/     | /' "$dir/out"
  fi
done
[ "$failures" -eq 0 ]
