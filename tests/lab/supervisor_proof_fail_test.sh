#!/usr/bin/env bash
# Traffic proofs that must fail after the whole window, and address choice of the proof. Each
# row runs in its own lab at the same time, so the suite waits one window, not one per row.
source "$(dirname "$0")/lib/helper_run.sh"

run_row() {  # run_row NAME PROBE_MODE ADDRESSES EXPECT
  local name=$1 mode=$2 addresses=$3 expect=$4
  t_setup
  t_case "$name"
  lab_probe_mode "$mode"
  [ "$addresses" = default ] || lab_probe_addresses ${addresses//,/ }
  h_start PKEXEC_UID=$LAB_UID
  h_send "$PROFILE"
  h_wait_lines 1 30 || t_fail "no answer"
  h_finish 5
  if [ "$expect" = connected ]; then
    expect_run 0 '\{"status":"connected","pingMs":[1-9][0-9]*\}'
  else
    expect_run 1 "$(error_line server_unreachable)"
    # One window, not two: start-up and teardown of five labs at once on a busy machine can add
    # seconds, a second window would add sixteen.
    [ "$H_ELAPSED_MS" -ge 16000 ] && [ "$H_ELAPSED_MS" -lt 25000 ] || t_fail "took $H_ELAPSED_MS ms"
  fi
  t_end
}

if [ "${1:-}" = --row ]; then
  shift
  run_row "$@"
  exit
fi

pids=()
# Each row tears its own lab down on TERM; a stopped suite stops its rows.
trap 'kill -TERM "${pids[@]}" 2>/dev/null; wait' EXIT
while read -r name mode addresses expect; do
  bash "$0" --row "$name" "$mode" "$addresses" "$expect" > "${TMPDIR:-/tmp}/zarnik-proof-$$-$name.log" 2>&1 &
  pids+=($!)
done <<TABLE
probe-200 200 default server_unreachable
probe-302 302 default server_unreachable
probe-silent silent default server_unreachable
all-addresses-outside-the-tunnel 204 $LAB_NET_IP,fd77::1 server_unreachable
first-address-outside-the-tunnel 204 $LAB_NET_IP,$LAB_PROBE_IP connected
TABLE
rc=0
for p in "${pids[@]}"; do wait "$p" || rc=1; done
pids=()
cat "${TMPDIR:-/tmp}"/zarnik-proof-$$-*.log
rm -f "${TMPDIR:-/tmp}"/zarnik-proof-$$-*.log
exit $rc
