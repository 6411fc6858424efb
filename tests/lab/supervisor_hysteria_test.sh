#!/usr/bin/env bash
# The whole path with the helper's own worker and engine over Hysteria 2: the lab's Hysteria 2
# server (Debian's quic-go) in the net namespace, the traffic proof through it, "connected" with
# pingMs, refusals of a wrong password and a wrong certificate name, and the teardown after each.
source "$(dirname "$0")/lab_test_lib.sh"
if grep -q "engine not built" "$LAB_HELPER_BIN" 2>/dev/null; then
  echo "SKIP: the proxy engine is not built yet"
  exit 77
fi
t_setup
HY_SRC=$(realpath "$(dirname "$0")/../hysteria_server")
if ! (cd "$HY_SRC" && GOPATH=/usr/share/gocode GO111MODULE=off GOFLAGS= GOCACHE="$LAB_DIR/gocache" \
  go build -o "$LAB_DIR/hysteria-server" .) > "$LAB_DIR/go-build.log" 2>&1; then
  cat "$LAB_DIR/go-build.log"
  echo "SKIP: the lab's Hysteria 2 server cannot be built"
  exit 77
fi
HY_PORT=7443
HY_OBFS_PORT=7444
for p in $HY_PORT $HY_OBFS_PORT; do
  obfs=()
  [ $p = $HY_OBFS_PORT ] && obfs=(-obfs lab-obfs)
  _lab_bg "$LAB_NET" "$LAB_DIR/hysteria-$p.log" "$LAB_DIR/hysteria-server" -listen "$LAB_NET_IP:$p" \
    -cert "$LAB_DIR/ca/$LAB_VLESS_HOST.crt" -key "$LAB_DIR/ca/$LAB_VLESS_HOST.key" -password lab-pw "${obfs[@]}"
  h_wait_record "$LAB_DIR/hysteria-$p.log" listening 10 || { echo "the Hysteria 2 server did not start"; exit 1; }
done
CONNECTED='\{"status":"connected","pingMs":[1-9][0-9]*\}'
hy() {  # hy PORT STREAM_SETTINGS [VERSION]
  printf '{"remarks":"lab","outbounds":[{"protocol":"hysteria","tag":"PROXY","settings":{"version":%s,"address":"%s","port":%s},"streamSettings":%s},{"protocol":"freedom","tag":"DIRECT"}]}' \
    "${3:-2}" "$LAB_NET_IP" "$1" "$2"
}
TLS="\"security\":\"tls\",\"tlsSettings\":{\"serverName\":\"$LAB_VLESS_HOST\"}"

while IFS='|' read -r name port version stream expect; do
  t_case "$name"
  lab_worker real
  h_start PKEXEC_UID=$LAB_UID
  h_send "$(hy "$port" "$stream" "$version")"
  h_wait_lines 1 20 || t_fail "no answer"
  if [ "$expect" = connected ]; then
    echo "  profile line to connected: $((($(date +%s%N) - H_START) / 1000000)) ms"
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
hysteria 2|$HY_PORT|2|{"network":"hysteria",$TLS,"hysteriaSettings":{"version":2,"auth":"lab-pw"}}|connected
hysteria 2 with salamander|$HY_OBFS_PORT|2|{"network":"hysteria",$TLS,"hysteriaSettings":{"version":2,"auth":"lab-pw"},"finalmask":{"udp":[{"type":"salamander","settings":{"password":"lab-obfs"}}]}}|connected
wrong password|$HY_PORT|2|{"network":"hysteria",$TLS,"hysteriaSettings":{"version":2,"auth":"wrong"}}|server_unreachable
tls name not in the certificate|$HY_PORT|2|{"network":"hysteria","security":"tls","tlsSettings":{"serverName":"other.lab.test"},"hysteriaSettings":{"version":2,"auth":"lab-pw"}}|server_unreachable
version 2.0|$HY_PORT|2.0|{"network":"hysteria",$TLS,"hysteriaSettings":{"version":2,"auth":"lab-pw"}}|profile_unsupported
certificate checks turned off|$HY_PORT|2|{"network":"hysteria","security":"tls","tlsSettings":{"serverName":"$LAB_VLESS_HOST","allowInsecure":true},"hysteriaSettings":{"version":2,"auth":"lab-pw"}}|profile_unsupported
TABLE
