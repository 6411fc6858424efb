#!/usr/bin/env bash
# SIGTERM (a session ending) and SIGINT close the real client as its window's close button does.
# The client runs under Xvfb against the demo service and connects through a stand-in helper
# (at /usr/bin/pkexec in this run's mount namespace); then it gets the signal. Each case must
# end with status 0 after the close path ran: the journal has one "shutdown_requested" and a
# clean "shutdown_finished", the helper was asked to stop (its input closed) and has ended, and
# account.json and settings.json hold what they held before the signal. In the last case the
# helper takes its time to stop, and a second SIGTERM arrives while the client closes.
# Usage: signal_close_test.sh BUILD
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
run_name="signal-close"

# shellcheck source-path=SCRIPTDIR
. "$here/lib.sh"
run_in_namespaces "$0" "$build"
run_setup "$build"
files="$here/hostile_files.py"
command -v python3 >/dev/null || fail "python3 is not installed"

# The stand-in helper answers "connected", notes when its input closes (the client's stop) and,
# while $work/hold exists, ends only when the test writes to the pipe $work/release.
mkdir "$work/bin"
cat > "$work/bin/pkexec" <<EOF
#!/bin/sh
IFS= read -r _profile
echo \$\$ > "$work/helper-pid"
printf '{"status":"connected","pingMs":3}\n'
cat >/dev/null
echo stopped > "$work/helper-stopped"
if [ -e "$work/hold" ]; then read -r _ < "$work/release"; fi
exit 0
EOF
chmod 0755 "$work/bin/pkexec"
mkfifo "$work/release"
exec 7<>"$work/release"  # held open by the test: writing to it never waits for the helper
mount -t overlay overlay -o "lowerdir=$work/bin:/usr/bin" /usr/bin || fail "the stand-in helper could not be put in place"

start_desktop
# shellcheck disable=SC2119
start_service
# Settings a person chose before, so that settings.json exists from the start.
mkdir -p "$work/data/zarnik-vpn"
chmod 0700 "$work/data" "$work/data/zarnik-vpn"
(umask 077 && printf '%s' '{"theme":2,"language":"en","orbit_enabled":false,"lte":false,"selected_profile":null,'\
'"app_routing":{"mode":"system","excluded":[],"included":[]}}' > "$work/data/zarnik-vpn/settings.json")

count() { grep -c "$1" "$journal" 2>/dev/null || true; }
connected_again() { [ "$(count 'vpn_operation outcome=ok connected=true')" -gt "$connected" ]; }
helper_runs() {
  local state
  state=$(awk '/^State:/ { print $2 }' "/proc/$helper/status" 2>/dev/null)
  [ -n "$state" ] && [ "$state" != Z ]
}

# name | signals | whether the helper holds its end until the second signal is sent
cases=(
  "SIGTERM while connected|TERM|"
  "SIGINT while connected|INT|"
  "a second SIGTERM while closing|TERM TERM|hold"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name signals hold <<<"$row"
  rm -f "$work/helper-pid" "$work/helper-stopped" "$work/hold"
  [ -z "$hold" ] || : > "$work/hold"
  start_client 127.0.0.1
  [ -n "${at[connectButton]:-}" ] || locate connectButton
  for _ in $(seq 1 600); do
    python3 "$files" signed-in "$client_data" && break
    sleep 0.1
  done
  python3 "$files" signed-in "$client_data" || fail "$name: the client did not sign in within a minute"
  requested_before=$(count '"event":"shutdown_requested"')
  finished_before=$(count '"event":"shutdown_finished outcome=ok"')
  connected=$(count 'vpn_operation outcome=ok connected=true')
  click connectButton
  wait_until 60 "$client_pid" connected_again || fail "$name: the client did not connect through the stand-in helper"
  helper=$(cat "$work/helper-pid")
  rm -rf "$work/snapshot" && mkdir "$work/snapshot"
  cp "$client_data/account.json" "$client_data/settings.json" "$work/snapshot/"

  read -r -a sent <<<"$signals"
  kill -s "${sent[0]}" "$client_pid"
  if [ ${#sent[@]} -gt 1 ]; then
    # The helper's input closed: the client is in its close path, waiting for the helper.
    wait_until 60 "$client_pid" test -e "$work/helper-stopped" || fail "$name: the helper was not asked to stop"
    kill -s "${sent[1]}" "$client_pid" 2>/dev/null || true
    echo >&7
  fi
  client_ended "the signal ($name)"

  problems=()
  [ "$status" -eq 0 ] || problems+=("ended with status $status")
  requested=$(($(count '"event":"shutdown_requested"') - requested_before))
  [ "$requested" -eq 1 ] || problems+=("$requested shutdown_requested entries, not 1")
  [ "$(count '"event":"shutdown_finished outcome=ok"')" -eq $((finished_before + 1)) ] ||
    problems+=("no clean shutdown_finished")
  [ -e "$work/helper-stopped" ] || problems+=("the helper's input was never closed")
  ! helper_runs || problems+=("the helper still runs")
  changed=$(python3 "$files" compare "$client_data" "$work/snapshot") || problems+=("stored files: $changed")
  check_sanitizer_reports
  [ ${#problems[@]} -eq 0 ] || fail "$name: $(printf '%s; ' "${problems[@]}")"
  echo "signal-close: ok   $name"
done
echo "signal-close: passed"
