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
worker_pid() { pgrep -U "$LAB_UID" | head -n1; }

# nofile is prlimit's value: "N" sets both limits, "N:" the soft one only.
while read -r nofile; do
  hard=${nofile%%:*}
  [[ $nofile == *: ]] && hard=$(ulimit -Hn)
  want=connected
  [ "$hard" -lt $NEEDED ] && [ $can_raise = 0 ] && want=refused
  t_case "descriptor limit $nofile: $want"
  lab_worker real
  LAB_HELPER_PREFIX="prlimit --nofile=$nofile --" h_start PKEXEC_UID=$LAB_UID
  h_send "$(vless_dns "$LAB_VLESS_PORT" '{"network":"tcp","security":"none"}')"
  h_wait_lines 1 20 || t_fail "no answer"
  if [ $want = refused ]; then
    h_finish 5
    expect_run 1 "$(error_line descriptor_limit "$hard allowed, $NEEDED needed")"
    [ ! -s "$LAB_DIR/resolvectl.log" ] || t_fail "changed the system first: $(tr '\n' ' ' < "$LAB_DIR/resolvectl.log")"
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
