#!/usr/bin/env bash
# The soak's end sequence, round after round, beside a CPU hog: the real window is started
# against the demo service, brought over a covering window by a second start (so that it is the
# topmost window, as at the soak's end), closed as its title bar's button does (zarnik-soak-x
# close) and must end with status 0 every time, with a clean shut-down in its journal. The hog
# shares one CPU with the X server: a busy server that finds a request and its sender's hang-up
# together drops the request, so a close that does not wait for the server's answer is lost now
# and then. The minute each end may take (close_client) is only a safety net.
# Usage: end_sequence_test.sh BUILD [ROUNDS]   (default 8)
set -euo pipefail
build=$(cd "$1" && pwd)
rounds=${2:-8}
here=$(cd "$(dirname "$0")" && pwd)
run_name="end-sequence"

# shellcheck source-path=SCRIPTDIR
. "$here/lib.sh"
run_in_namespaces "$0" "$build" "$rounds"
run_setup "$build"
command -v taskset >/dev/null || fail "taskset is not installed"
start_desktop
# shellcheck disable=SC2119
start_service

# The X server and three busy loops on the last CPU this run may use. The namespace ends them.
cpu=$(taskset -pc $$ | sed -e 's/.*: *//' -e 's/.*[,-]//')
taskset -pc "$cpu" "$x_pid" >/dev/null || fail "the X server could not be moved to CPU $cpu"
for _ in 1 2 3; do
  taskset -c "$cpu" bash -c 'while :; do :; done' &
done
echo "end-sequence: the X server and 3 busy loops on CPU $cpu, $rounds rounds"

for ((round = 1; round <= rounds; round++)); do
  start_client 127.0.0.1
  check_answers
  close_client
  check_sanitizer_reports
  [ "$status" -eq 0 ] || fail "round $round: the client ended with status $status"
  [ "$(grep -c '"event":"shutdown_finished outcome=ok"' "$journal")" -eq "$round" ] ||
    fail "round $round: the journal has no clean shut-down"
  echo "end-sequence: round $round ended"
done
echo "end-sequence: $rounds rounds, the client ended every time"
echo "end-sequence: passed"
