#!/usr/bin/env bash
# The helper against Debian's real systemd-resolved (LAB_RESOLVER=real): its resolvectl calls,
# its resolver check and the proof's look-up meet the real thing; the per-link DNS it set is gone
# after the disconnect. And no DNS leak: while connected, a capture on the desk's physical
# interface sees no DNS packet (UDP or TCP port 53) during the proof and applications' look-ups.
export LAB_RESOLVER=real
source "$(dirname "$0")/lib/helper_run.sh"
if ! command -v tcpdump > /dev/null; then echo "SKIP: tcpdump is not installed"; exit 77; fi
if [ "$(id -u)" = 0 ] && ! lab_resolved_fetch > /dev/null; then
  echo "SKIP: Debian's systemd-resolved package could not be downloaded"
  exit 77
fi
t_setup
CONNECTED='\{"status":"connected","pingMs":[1-9][0-9]*\}'
# The engine asks the net namespace's DNS server, through the VLESS tunnel.
PROFILE_DNS=$(vless_dns $LAB_VLESS_PORT '{"network":"tcp","security":"none"}')

# capture_start NAME / capture_stop NAME (in this shell, not a subshell, so that it waits for
# tcpdump): port 53 on the desk's physical interface.
capture_start() {
  ip netns exec "$LAB_DESK" tcpdump --immediate-mode -i zl0 -n -U -Z root -w "$T_TMP/$1.pcap" 'port 53' 2> "$T_TMP/$1.log" &
  CAP_PID=$!
  lab_wait 120 grep -q 'listening on' "$T_TMP/$1.log" && return 0
  t_fail "capture did not start: $(cat "$T_TMP/$1.log")"
}
capture_stop() {  # sets CAP_COUNT
  sleep 0.3
  kill -INT "$CAP_PID" 2>/dev/null
  wait "$CAP_PID" 2>/dev/null
  tcpdump -n -r "$T_TMP/$1.pcap" 2>/dev/null > "$T_TMP/$1.txt"
  CAP_COUNT=$(wc -l < "$T_TMP/$1.txt")
}
# lookups: what applications do, through glibc's stub path and through the resolver's bus API.
lookups() {
  lab_exec_mounted -- /usr/bin/getent ahosts $LAB_PROBE_HOST > "$T_TMP/getent.out" 2>&1 ||
    t_fail "getent ahosts $LAB_PROBE_HOST: $(cat "$T_TMP/getent.out")"
  lab_exec_mounted -- /usr/bin/getent ahostsv4 $LAB_VLESS_HOST > /dev/null 2>&1 || t_fail "getent $LAB_VLESS_HOST"
  lab_resolvectl query $LAB_PROBE_HOST > "$T_TMP/query.out" 2>&1 || t_fail "resolvectl query: $(cat "$T_TMP/query.out")"
  lab_resolvectl flush-caches
}

t_case "look-ups go out on the physical interface without the tunnel (the capture sees them)"
capture_start before
lookups
capture_stop before
n=$CAP_COUNT
[ "$n" -gt 0 ] || t_fail "the capture saw no DNS before connecting: the leak check below would prove nothing"
echo "  DNS packets on zl0 without the tunnel: $n"
t_end

t_case "connected through the real resolver: no DNS packet on the physical interface"
lab_worker real
lab_resolvectl flush-caches
capture_start connected
h_start PKEXEC_UID=$LAB_UID
h_send "$PROFILE_DNS"
h_wait_lines 1 20 || t_fail "no answer"
got=$(head -n1 "$T_TMP/out")
[[ "$got" =~ ^$CONNECTED$ ]] || t_fail "answer '$got', helper said: $(tail -n3 "$T_TMP/err")"
link=$(lab_resolvectl status zarnik-vpn 2>&1)
grep -q 'DNS Servers: 198.18.0.2' <<< "$link" || t_fail "the resolver has no tunnel DNS: $link"
grep -q 'DNS Domain: ~\.' <<< "$link" || t_fail "the resolver has no catch-all domain on the tunnel: $link"
lookups
grep -q "$LAB_PROBE_IP" "$T_TMP/getent.out" || t_fail "look-up through the tunnel: $(cat "$T_TMP/getent.out")"
capture_stop connected
n=$CAP_COUNT
[ "$n" = 0 ] || t_fail "DNS packets on the physical interface while connected: $(head -n5 "$T_TMP/connected.txt")"
echo "  DNS packets on zl0 while connected (proof and look-ups): $n"
h_finish 5
expect_run 0 "$CONNECTED"
got=$(tr '\n' ' ' < "$LAB_DIR/resolvectl.log")
[ "$got" = "dns|zl0| dns|zarnik-vpn|198.18.0.2| domain|zarnik-vpn|~.| default-route|zarnik-vpn|yes| revert|zarnik-vpn| " ] ||
  t_fail "resolvectl calls: $got"
t_end
