#!/usr/bin/env bash
# The helper ends within its own limits whatever else holds the worker's pipe, and starts from
# known process state whatever its caller left for pkexec to pass on.
source "$(dirname "$0")/lib/helper_run.sh"
t_setup

# A process of the worker's keeps the answer pipe open after the worker is gone: the helper does
# not wait for that pipe's end. Limits: at once; the 10 s answer limit; that and the 3 s grace.
while read -r mode code max_ms; do
  t_case "pipe held open by a child of the worker, then $mode"
  lab_worker "$mode"
  h_start PKEXEC_UID=$LAB_UID
  h_send "$PROFILE"
  h_wait_lines 1 20
  h_finish 8
  holder=$(cat "$LAB_DIR/records/holder" 2>/dev/null)
  [ -n "$holder" ] || t_fail "the worker left no pipe holder"
  expect_run 1 "$(error_line "$code")"
  [ "$H_ELAPSED_MS" -le "$max_ms" ] || t_fail "took $H_ELAPSED_MS ms"
  [ -n "$holder" ] && kill -KILL "$holder" 2>/dev/null
  sleep 0.1
  t_end
done <<TABLE
hold-pipe-crash core_tunnel_failed 3000
hold-pipe-hang core_start_timeout 13000
hold-pipe-ignore-term core_start_timeout 16000
TABLE

# What a caller can leave for pkexec to pass on: every signal ignored and blocked, a 4096-byte
# file size limit, unlimited core files, umask 0777.
LAB_HELPER_PREFIX="$LAB_TOOL inherit --"

big=$(printf '{"outbounds":[{"protocol":"vless","tag":"PROXY"}],"stats":"%s"}' "$(head -c 8000 /dev/zero | tr '\0' x)")
for profile in "$PROFILE" "$big"; do
  t_case "inherited state: a profile of ${#profile} bytes and a failing resolver tool"
  echo domain > "$LAB_DIR/resolvectl.fail"
  lab_worker ready
  h_start PKEXEC_UID=$LAB_UID
  h_send "$profile"
  h_wait_lines 1 20
  h_finish 5
  # The tool's failure is seen (its exit status reaches the helper), the profile reaches the worker.
  expect_run 1 "$(error_line network_config_failed 'systemd-resolved \(domain\): exit status 1')"
  [ "$(grep '^stdin_bytes=' "$LAB_DIR/records/worker-start")" = "stdin_bytes=${#profile}" ] || t_fail "worker input: $(grep stdin_bytes "$LAB_DIR/records/worker-start")"
  want=$(cat <<WANT
Umask:	0022
SigBlk:	0000000000000000
SigIgn:	0000000000000000
Max cpu time unlimited unlimited seconds
Max file size unlimited unlimited bytes
Max core file size 0 0 bytes
WANT
)
  got=$(tr -s ' ' < "$LAB_DIR/records/worker-state" | sed 's/ *$//')
  [ "$got" = "$want" ] || t_fail "worker state differs: $(diff <(echo "$want") <(echo "$got") | tr '\n' ' ')"
  t_end
done

t_case "inherited state: SIGTERM while the worker starts"
h_start_hung_worker
h_term
h_wait_lines 1 3
h_finish 5
expect_run 0
[ "$H_ELAPSED_MS" -le 5000 ] || t_fail "took $H_ELAPSED_MS ms"
grep -qx 'routes=0' "$LAB_DIR/records/worker-term" 2>/dev/null || t_fail "worker not stopped by SIGTERM"
t_end
LAB_HELPER_PREFIX=
