#!/usr/bin/env bash
# Traffic proof, "connected" and what follows it, in the lab. The fake worker carries the TUN
# traffic to the net namespace through the lab's packet pump; the probe server answers there.
source "$(dirname "$0")/lib/helper_run.sh"
t_setup
CONNECTED='\{"status":"connected","pingMs":[1-9][0-9]*\}'

t_case "connected, then input closed"
h_start PKEXEC_UID=$LAB_UID
h_send "$PROFILE"
h_wait_lines 1 10 || t_fail "no answer"
# While connected: the device with its addresses and the four routes through it.
ip -n "$LAB_DESK" -o addr show dev zarnik-vpn | grep -q '198.18.0.1/30' || t_fail "no IPv4 address"
ip -n "$LAB_DESK" -o addr show dev zarnik-vpn | grep -q 'fdfe:dcba:9876::1/126' || t_fail "no IPv6 address"
ip -n "$LAB_DESK" link show zarnik-vpn | grep -q 'mtu 1420' || t_fail "MTU"
for r in 0.0.0.0/1 128.0.0.0/1; do
  ip -n "$LAB_DESK" route show "$r" | grep -q 'dev zarnik-vpn .*metric 1' || t_fail "route $r"
done
for r in ::/1 8000::/1; do
  ip -n "$LAB_DESK" -6 route show "$r" | grep -q 'dev zarnik-vpn .*metric 1' || t_fail "route $r"
done
h_finish 5
expect_run 0 "$CONNECTED"
got=$(tr '\n' ' ' < "$LAB_DIR/resolvectl.log")
[ "$got" = "dns|zl0| dns|zarnik-vpn|198.18.0.2| domain|zarnik-vpn|~.| default-route|zarnik-vpn|yes| revert|zarnik-vpn| " ] ||
  t_fail "resolvectl calls: $got"
# The network was closed before the worker was asked to stop.
got=$(tr '\n' ' ' < "$LAB_DIR/records/worker-term" 2>/dev/null)
[ "$got" = "last_resolvectl=revert|zarnik-vpn| routes=0 " ] || t_fail "at the worker's stop: $got"
t_end

t_case "connected, then SIGTERM"
h_start PKEXEC_UID=$LAB_UID
h_send "$PROFILE"
h_wait_lines 1 10 || t_fail "no answer"
h_term
sleep 0.5
h_finish 5
expect_run 0 "$CONNECTED"
t_end

t_case "connected, then the worker ends by itself"
lab_worker exit-after-ready
LAB_EXIT_AFTER_MS=3000
h_start PKEXEC_UID=$LAB_UID
h_send "$PROFILE"
h_wait_lines 2 10 || t_fail "no second line"
h_finish 5
expect_run 1 "$CONNECTED" "$(error_line disconnected)"
t_end

t_case "worker ends during the proof"
lab_worker exit-after-ready
LAB_EXIT_AFTER_MS=300
lab_probe_mode silent
h_start PKEXEC_UID=$LAB_UID
h_send "$PROFILE"
h_wait_lines 1 10 || t_fail "no answer"
h_finish 5
expect_run 1 "$(error_line server_unreachable)"
[ "$H_ELAPSED_MS" -lt 5000 ] || t_fail "took $H_ELAPSED_MS ms"
t_end
LAB_EXIT_AFTER_MS=1500

t_case "worker ignores SIGTERM after connected"
lab_worker ignore-term
h_start PKEXEC_UID=$LAB_UID
h_send "$PROFILE"
h_wait_lines 1 10 || t_fail "no answer"
t0=$(date +%s%N)
h_finish 8
stop_ms=$((($(date +%s%N) - t0) / 1000000))
expect_run 0 "$CONNECTED"
[ "$stop_ms" -ge 2900 ] && [ "$stop_ms" -lt 5000 ] || t_fail "teardown took $stop_ms ms"
t_end

t_case "input closed during the proof"
lab_probe_mode silent
h_start PKEXEC_UID=$LAB_UID
h_send "$PROFILE"
h_wait_record "$LAB_DIR/resolvectl.log" '^default-route' 10 || t_fail "proof never started"
sleep 0.3
h_finish 5
expect_run 0
t_end
