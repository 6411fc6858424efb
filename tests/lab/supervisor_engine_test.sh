#!/usr/bin/env bash
# The whole path with the helper's own worker and engine: VLESS to the lab's v2ray over plain
# TCP and TLS, the traffic proof through it, "connected" with pingMs, and the teardown after it.
source "$(dirname "$0")/lab_test_lib.sh"
if grep -q "engine not built" "$LAB_HELPER_BIN" 2>/dev/null; then
  echo "SKIP: the proxy engine is not built yet"
  exit 77
fi
t_setup
CONNECTED='\{"status":"connected","pingMs":[1-9][0-9]*\}'

while IFS='|' read -r name port stream expect; do
  t_case "$name"
  lab_worker real
  h_start PKEXEC_UID=$LAB_UID
  h_send "$(vless "$port" "$stream")"
  h_wait_lines 1 20 || t_fail "no answer"
  if [ "$expect" = connected ]; then
    sleep 0.3
    kill -0 "$H_PID" 2>/dev/null || t_fail "helper ended while connected"
    h_finish 5
    expect_run 0 "$CONNECTED"
  else
    h_finish 5
    expect_run 1 "$(error_line "$expect")"
  fi
  t_end
done <<TABLE
vless over tcp|$LAB_VLESS_PORT|{"network":"tcp","security":"none"}|connected
vless over tls|$LAB_VLESS_TLS_PORT|{"network":"tcp","security":"tls","tlsSettings":{"serverName":"$LAB_VLESS_HOST"}}|connected
tls name not in the certificate|$LAB_VLESS_TLS_PORT|{"network":"tcp","security":"tls","tlsSettings":{"serverName":"other.lab.test"}}|server_unreachable
certificate checks turned off|$LAB_VLESS_TLS_PORT|{"network":"tcp","security":"tls","tlsSettings":{"serverName":"$LAB_VLESS_HOST","allowInsecure":true}}|profile_unsupported
TABLE
