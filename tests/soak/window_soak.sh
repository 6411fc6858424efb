#!/usr/bin/env bash
# The real window for a while under Xvfb, against the local demo service, with a settings portal
# on a private session bus. A driver opens the locations page, asks it to refresh the account and
# closes it again, over and over; now and then the window must come up over another window when
# a second start sends it "open". At the end the window is closed and must end with status 0,
# without a sanitizer report. Prints the client's memory (RSS) at the start and the end.
# Usage: window_soak.sh BUILD [SECONDS]   (default 180)
# A soak that fails ends at once with its reason. The tests of the soak itself put stand-ins in
# place of the client (ZARNIK_SOAK_CLIENT) or of Xvfb (ZARNIK_SOAK_XSERVER).
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-180}
here=$(cd "$(dirname "$0")" && pwd)

# shellcheck source-path=SCRIPTDIR
. "$here/lib.sh"
run_in_namespaces "$0" "$build" "$seconds"
run_setup "$build"
start_desktop
# shellcheck disable=SC2119
start_service
start_client 127.0.0.1
locate locationArea refreshServersButton backButton

sleep 3  # the first account fetch and the first render
rss_start=$(rss)
echo "soak: window ${width}x${height}, RSS at start ${rss_start} kB, running ${seconds} s"
check_answers

cycles=0
end=$((SECONDS + seconds))
while [ "$SECONDS" -lt "$end" ]; do
  click locationArea
  sleep 1.5
  click refreshServersButton
  sleep 2
  click backButton
  sleep 1.5
  cycles=$((cycles + 1))
  kill -0 "$client_pid" 2>/dev/null || fail "the client ended during the run (cycle $cycles)"
  [ $((cycles % 6)) -eq 0 ] && check_answers
done
check_answers
rss_end=$(rss)

close_client

reads=$(cat "$work/portal-reads" 2>/dev/null || echo 0)
refreshes=$(grep -c '"event":"refresh_started"' "$journal" 2>/dev/null || true)
echo "soak: ${cycles} cycles, ${refreshes:-0} account refreshes, ${reads} colour-scheme reads," \
     "${answers} answers to \"open\""
echo "soak: RSS at start ${rss_start} kB, at end ${rss_end} kB"

check_sanitizer_reports
[ "$status" -eq 0 ] || fail "the client ended with status $status"
grep -q '"event":"shutdown_finished outcome=ok"' "$journal" || fail "the journal has no clean shut-down"
# Some clicks land while a refresh still runs and are ignored; most must start one.
[ "${refreshes:-0}" -ge $((cycles / 2)) ] || fail "only ${refreshes:-0} refreshes in $cycles cycles"
[ "$reads" -ge $((seconds / 15 - 1)) ] || fail "only $reads colour-scheme reads in $seconds s"
echo "soak: passed"
