#!/usr/bin/env bash
# A caller's small limit on open descriptors (pkexec passes it on): the helper raises it for
# itself and its worker (the soft limit to the hard one, the hard one where it holds the
# capability) or refuses at once, before it changes anything; a working tunnel carries new flows
# beside many open ones, and after the teardown no route and no tunnel DNS are left. An undo
# step that fails is tried again and, failing still, reported on standard error.
#   LAB_RESOLVER=real for the real systemd-resolved instead of the recording fake
source "$(dirname "$0")/lib/helper_run.sh"
t_setup
t_need_engine
CONNECTED='\{"status":"connected","pingMs":[1-9][0-9]*\}'
NEEDED=4096
# Whether the helper may raise a hard limit (CAP_SYS_RESOURCE): then every limit ends connected.
can_raise=$(( (0x$(sed -n 's/^CapEff:\t//p' /proc/self/status) >> 24) & 1 ))
probe() {
  ip netns exec "$LAB_DESK" curl -sS -o /dev/null -w '%{http_code}' --max-time 10 --cacert "$LAB_DIR/ca/ca.crt" \
    --resolve "$LAB_PROBE_HOST:443:$LAB_PROBE_IP" "https://$LAB_PROBE_HOST/generate_204"
}
worker_pid() { lab_user_pids | head -n1; }
# start_under PREFIX: the helper started through PREFIX on a VLESS profile, once it answered.
start_under() {
  lab_worker real
  LAB_HELPER_PREFIX="$1" h_start PKEXEC_UID=$LAB_UID
  h_send "$(vless_dns "$LAB_VLESS_PORT" '{"network":"tcp","security":"none"}')"
  h_wait_lines 1 20 || t_fail "no answer"
}
# expect_refused CODE CAUSE: its end with the one error line, nothing changed before it.
expect_refused() {
  h_finish 8
  expect_run 1 "$(error_line "$1" "$2")"
  [ ! -s "$LAB_DIR/resolvectl.log" ] || t_fail "changed the system first: $(tr '\n' ' ' < "$LAB_DIR/resolvectl.log")"
}

# nofile is prlimit's value: "N" sets both limits, "N:" the soft one only.
while read -r nofile; do
  hard=${nofile%%:*}
  [[ $nofile == *: ]] && hard=$(ulimit -Hn)
  want=connected
  [ "$hard" -lt $NEEDED ] && [ $can_raise = 0 ] && want=refused
  t_case "descriptor limit $nofile: $want"
  start_under "prlimit --nofile=$nofile --"
  if [ $want = refused ]; then
    expect_refused descriptor_limit "$hard allowed, $NEEDED needed"
  else
    w=$(worker_pid)
    files=$(sed -n 's/^Max open files *\([0-9]*\).*/\1/p' "/proc/$w/limits" 2> /dev/null)
    [ "${files:-0}" -ge $NEEDED ] || t_fail "the worker may open ${files:-?} descriptors"
    # Forty flows held open through the tunnel, then a new one that must be carried.
    ip netns exec "$LAB_DESK" bash -c '
      for i in $(seq 40); do exec {fd}<> /dev/tcp/'"$LAB_PROBE_IP"'/443 || exit 1; done
      echo open; while [ ! -e "$1" ]; do sleep 0.05; done' held "$T_TMP/release" > "$T_TMP/held" &
    holder=$!
    h_wait_record "$T_TMP/held" open 10 || t_fail "flows could not be opened"
    code=$(probe)
    [ "$code" = 204 ] || t_fail "a new flow beside forty got '$code'"
    touch "$T_TMP/release"
    wait "$holder"
    rm -f "$T_TMP/release"
    h_finish 8
    expect_run 0 "$CONNECTED"
  fi
  t_end
done <<TABLE
8
12
16
20
24
32
20:
8:
TABLE

limit_row() { sed -n "s/^$1  *\([^ ]*\) .*/\1/p" "/proc/$2/limits" 2> /dev/null; }
# expect_carried ROW VALUE: the worker's /proc limits ROW at VALUE, a flow carried, a clean end.
expect_carried() {
  local got code
  got=$(limit_row "$1" "$(worker_pid)")
  [ "$got" = "$2" ] || t_fail "the worker's $1 is '$got', wanted $2"
  code=$(probe)
  [ "$code" = 204 ] || t_fail "a flow through the tunnel got '$code'"
  h_finish 8
  expect_run 0 "$CONNECTED"
}
printf '#!/bin/bash\nset -o pipefail\n"$@" | cat\n' > "$T_TMP/piped"
chmod +x "$T_TMP/piped"

# A small stack limit: the libraries' start-up code overflowed it at random, before main. The
# helper raises it first and starts again (the soft limit as far as the hard one, both with the
# capability), or refuses at once, naming it, with nothing changed; its worker gets 8 MiB, or the
# caller's hard limit where that is less and cannot be raised. Each row runs with the capability
# (where the lab has it) and without it.
# Columns: prlimit's option; the worker's stack limit with the capability; without it, or
# "refused".
STACK_NEEDED=65536
caps=0
[ $can_raise = 1 ] && caps="1 0"
while read -r option with without; do
  for cap in $caps; do
    drop=
    [ $cap = 0 ] && [ $can_raise = 1 ] && drop="setpriv --bounding-set -sys_resource"
    value=$with
    [ $cap = 0 ] && value=$without
    want=connected
    [ "$value" = refused ] && want=refused
    t_case "stack limit $option, capability $cap: $want"
    start_under "$T_TMP/piped $drop prlimit $option --"
    if [ $want = refused ]; then
      expect_refused resource_limit "stack size: ${option##*[=:]} bytes allowed, $STACK_NEEDED needed"
    else
      expect_carried "Max stack size" "$value"
    fi
    [[ $(cat "$T_TMP/err") != *Sanitizer* ]] || t_fail "crashed: $(head -n3 "$T_TMP/err")"
    t_end
  done
done <<TABLE
--stack=16384 8388608 refused
--stack=60000 8388608 refused
--stack=65536 8388608 65536
--stack=1048576 8388608 1048576
--stack=16384:unlimited 8388608 8388608
--stack=65536:unlimited 8388608 8388608
--stack=unlimited 8388608 8388608
TABLE

# A caller's interval timer (kept across exec): cleared with the rest of what the helper
# inherits, it neither ends the connected helper with its signal nor skips the teardown. The
# helper is waited on well past the timer's expiry, which is real time.
printf '%s\n' '#!/usr/bin/python3' 'import os, signal, sys' \
  'signal.setitimer(signal.ITIMER_REAL, float(sys.argv[1]))' 'os.execv(sys.argv[2], sys.argv[2:])' > "$T_TMP/timed"
chmod +x "$T_TMP/timed"
t_case "a real interval timer of 1 s: connected until the stop"
start_under "$T_TMP/timed 1"
while [ $(($(date +%s%N) - H_START)) -lt 3000000000 ]; do sleep 0.2; done
[ -n "$(h_pid)" ] || t_fail "the helper is gone"
code=$(probe)
[ "$code" = 204 ] || t_fail "a flow through the tunnel got '$code'"
h_finish 8
expect_run 0 "$CONNECTED"
t_end

# Every other limit a caller can pass on. The helper runs with its own limits (a small address
# space once aborted it); the worker, which runs as the user, gets the caller's hard limit of
# each (never more: the administrator may have set it), only its stack raised to 8 MiB, and no
# core files. Each run ends connected and carrying traffic, or with one error line and nothing
# left behind. Its output is a pipe, as pkexec's caller gives it (a file size limit does not
# hold for one).
# Columns: prlimit's option; "connected" or "limit"; when connected, the worker's /proc limits
# row and its soft value, and that value where no hard limit may be raised (the caller's). For
# "limit": the cause that names it, and when resource_limit with it is the answer: "always";
# "fixed" where no hard limit may be raised (the helper itself runs into it), otherwise as
# "may": where it fails depends on how much the engine's threads take on this machine, so any
# error, but a limit it names is this one.
# The address space is the sanitizers' first need, before the helper runs.
ANY_ERROR='\{"status":"error","message":"[^"]+","code":"[a-z_]+"\}'
while read -r option want row value value_fixed; do
  if [ -n "${ZARNIK_SANITIZED:-}" ] && [[ $option == --as=* || $option == --data=* ]]; then
    echo "  SKIP [limit $option]: the sanitizers cannot start in a small address space"
    continue
  fi
  # The lab's fake resolvectl writes files: it cannot run under a file size limit of 0 that
  # the helper may not lift (real resolvectl writes none).
  if [ $can_raise = 0 ] && [ "$option" = --fsize=0 ]; then
    echo "  SKIP [limit $option]: the lab's resolvectl writes files and no hard limit may be raised here"
    continue
  fi
  t_case "limit $option: $want"
  start_under "$T_TMP/piped prlimit $option --"
  if [ "$want" = connected ]; then
    [ $can_raise = 0 ] && value=${value_fixed:-$value}
    expect_carried "${row//_/ }" "$value"
  else
    h_finish 8
    named=$(error_line resource_limit "${row//_/ }")
    if [ "$value" = always ] || { [ "$value" = fixed ] && [ $can_raise = 0 ]; }; then
      expect_run 1 "$named"
    else
      expect_run 1 "$ANY_ERROR"
      ! grep -q '"code":"resource_limit"' "$T_TMP/out" || expect_run 1 "$named"
    fi
    [[ $(cat "$T_TMP/err") != *Sanitizer* ]] || t_fail "crashed: $(head -n3 "$T_TMP/err")"
  fi
  t_end
done <<TABLE
--as=60000000 limit address_space:_60000000_bytes_allowed fixed
--as=70000000 limit address_space:_70000000_bytes_allowed fixed
--as=82000000 limit address_space:_82000000_bytes_allowed may
--as=4000000000 connected Max_address_space 4000000000
--data=16000000 limit data_size:_16000000_bytes_allowed may
--data=2000000000 connected Max_data_size 2000000000
--memlock=0 connected Max_locked_memory 0
--nproc=1 limit processes:_1_allowed always
--nproc=2000 connected Max_processes 2000
--sigpending=0 connected Max_pending_signals 0
--msgqueue=0 connected Max_msgqueue_size 0
--locks=0 connected Max_file_locks 0
--rttime=1 connected Max_realtime_timeout 1
--nice=0 connected Max_nice_priority 0
--rtprio=0 connected Max_realtime_priority 0
--cpu=600 connected Max_cpu_time 600
--cpu=60:600 connected Max_cpu_time 600
--fsize=0 connected Max_file_size 0
--fsize=100000 connected Max_file_size 100000
--core=unlimited connected Max_core_file_size 0
--rss=4096 connected Max_resident_set 4096
--nofile=64:4096 connected Max_open_files 4096
TABLE

# On a desktop the user runs many processes: under a process limit of one the worker cannot
# start at all (its program fails with EAGAIN once it runs as the user, counted before it).
t_case "limit --nproc=1 beside other processes of the user: resource_limit"
others=
for i in 1 2; do
  setpriv --reuid="$LAB_UID" --regid="$LAB_UID" --clear-groups sleep 600 &
  others="$others $!"
done
T_OWN_PIDS=$others T_KEEP_PIDS=$others
start_under "$T_TMP/piped prlimit --nproc=1 --"
h_finish 8
expect_run 1 "$(error_line resource_limit "processes: 1 allowed")"
t_end
kill $others
wait $others 2> /dev/null
T_OWN_PIDS= T_KEEP_PIDS=

# An undo step that fails is retried; one that keeps failing is reported, and the rest of the
# teardown still runs (expect_clean: no route left).
if [ "$LAB_RESOLVER" != real ]; then
  cp "$LAB_DIR/usrbin/resolvectl" "$LAB_DIR/resolvectl.recording"
  while read -r failures reverts report; do
    t_case "resolvectl revert fails $failures times"
    # The first $failures reverts fail; the recording fake answers the rest.
    cat > "$LAB_DIR/usrbin/resolvectl" <<SH
#!/bin/sh
if [ "\$1" = revert ] && [ "\$(grep -c '^revert' $LAB_DIR/resolvectl.log 2>/dev/null)" -lt $failures ]; then
  echo "revert|zarnik-vpn|" >> $LAB_DIR/resolvectl.log
  echo "Failed to revert" >&2
  exit 1
fi
exec env -u PWD $LAB_DIR/resolvectl.recording "\$@"
SH
    lab_worker ready-pump
    h_start PKEXEC_UID=$LAB_UID
    h_send "$PROFILE"
    h_wait_lines 1 10 || t_fail "no answer"
    h_finish 5
    expect_run 0 "$CONNECTED"
    got=$(grep -c '^revert|zarnik-vpn|$' "$LAB_DIR/resolvectl.log")
    [ "$got" = "$reverts" ] || t_fail "$got reverts, wanted $reverts"
    if [ "$report" = yes ]; then
      grep -qx 'zarnik-tunnel: teardown: resolvectl revert failed: systemd-resolved (revert): exit status 1' "$T_TMP/err" ||
        t_fail "not reported: $(cat "$T_TMP/err")"
    else
      [ ! -s "$T_TMP/err" ] || t_fail "reported: $(cat "$T_TMP/err")"
    fi
    t_end
  done <<TABLE
1 2 no
2 3 no
3 3 yes
TABLE
  cp "$LAB_DIR/resolvectl.recording" "$LAB_DIR/usrbin/resolvectl"
fi
