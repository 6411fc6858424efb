#!/usr/bin/env bash
# Connect and teardown time of the tunnel helper in the lab (root), medians of several runs:
#   connect:  from the profile line written to the "connected" line read (traffic proof included)
#   teardown: from the input closed to the helper's exit (routes, DNS, device, worker)
# BENCH_RUNS (default 9). BENCH_WORKER=fake (default: the lab's fake worker carries the traffic
# through its packet pump) or real (the helper's own worker and engine through the lab's VLESS
# server; needs the engine). BENCH_PROFILE: a profile file for the real worker.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZARNIK_BUILD_DIR:-$root/build}
export LAB_TOOL=${LAB_TOOL:-$build/tests/lab/zarnik-lab-tool}
export LAB_HELPER_BIN=${LAB_HELPER_BIN:-$build/helper/zarnik-tunnel}
runs=${BENCH_RUNS:-9}
worker=${BENCH_WORKER:-fake}
source "$root/tests/lab/lib/helper_run.sh"
T_QUIET=1
t_setup > /dev/null

if [ "$worker" = real ]; then
  lab_worker real
  profile=$(tr -d '\n' < "${BENCH_PROFILE:-/dev/null}")
  [ -n "$profile" ] || profile="{\"outbounds\":[{\"protocol\":\"vless\",\"tag\":\"PROXY\",\"settings\":{\"vnext\":[{\"address\":\"$LAB_NET_IP\",\"port\":$LAB_VLESS_PORT,\"users\":[{\"id\":\"$LAB_VLESS_ID\",\"encryption\":\"none\"}]}]}},{\"protocol\":\"freedom\",\"tag\":\"DIRECT\"}]}"
else
  profile=$PROFILE
fi

median() { sort -n | awk '{a[NR]=$1} END {if (NR == 0) print "n/a"; else if (NR % 2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }
connect_ms=()
teardown_ms=()
failed=0
for i in $(seq "$runs"); do
  t_reset
  [ "$worker" = real ] && lab_worker real
  rm -f "$T_TMP/in" "$T_TMP/outfifo"
  mkfifo "$T_TMP/in" "$T_TMP/outfifo"
  lab_helper PKEXEC_UID=$LAB_UID < "$T_TMP/in" > "$T_TMP/outfifo" 2> /dev/null &
  H_PID=$!
  exec {IN}> "$T_TMP/in"
  exec {OUT}< "$T_TMP/outfifo"
  sleep 0.2  # let the helper reach its wait for the profile
  t0=$(date +%s%N)
  printf '%s\n' "$profile" >&$IN
  line=
  read -r -t 25 line <&$OUT
  t1=$(date +%s%N)
  exec {IN}>&-
  wait "$H_PID"
  t2=$(date +%s%N)
  exec {OUT}<&-
  H_PID=
  if [[ "$line" != *'"connected"'* ]]; then
    failed=$((failed + 1))
    echo "run $i: $line" >&2
    continue
  fi
  connect_ms+=($(((t1 - t0) / 1000000)))
  teardown_ms+=($(((t2 - t1) / 1000000)))
done
T_CASES=0
echo "worker: $worker, runs: $runs, failed: $failed"
echo "connect median ms:  $(printf '%s\n' "${connect_ms[@]}" | median)  (target 1500; runs: ${connect_ms[*]:-})"
echo "teardown median ms: $(printf '%s\n' "${teardown_ms[@]}" | median)  (target 1000; runs: ${teardown_ms[*]:-})"
