#!/bin/bash
# Engine lab: the engine on a TUN device in a desk namespace, Debian's v2ray as the VLESS server.
set -u
ENGINE=$1
PEER=$2
. "$(dirname "$0")/../lab/lib/engine.sh"
CURL=(curl -sS --max-time 10)
# The client ends its sending side after the request; the whole response must still arrive.
half_close() {
  [ "$(printf 'GET /bytes/3000000 HTTP/1.1\r\nHost: 10.99.0.1\r\n\r\n' |
    ip netns exec "$D" timeout 10 nc -N 10.99.0.1 8080 | wc -c)" -gt 3000000 ]
}
# The application goes away in the middle of a download, while the engine still writes to it.
app_quits_mid_download() {
  for _ in 1 2 3 4; do
    ip netns exec "$D" curl -sS --max-time 20 http://10.99.0.1:8080/bytes/500000000 2>/dev/null | head -c 2000000 >/dev/null
  done
  sleep 0.5
  kill -0 "$ENGINE_PID"
}

# Flows past the engine's descriptor limit whose server answers and closes while the applications
# keep their sockets open without a word: each goes once its other direction has been idle for
# the one-sided limit, the waiting ones are taken as descriptors come back, and in the end the
# engine holds as many as before.
lab_bg "$N" "$WORK/peer-greet.log" "$PEER" greet 10.99.0.1 7070
lab_bg "$N" "$WORK/peer-keep.log" "$PEER" keep 10.99.0.1 7080
engine_fds() { ls /proc/"$ENGINE_PID"/fd | wc -l; }
fds_at_most() { [ "$(engine_fds)" -le "$1" ]; }
descriptors_come_back() {
  local base soft hold rc=1
  base=$(engine_fds)
  soft=$(prlimit --pid "$ENGINE_PID" --nofile -o SOFT --noheadings | tr -d ' ')
  prlimit --pid "$ENGINE_PID" --nofile=$((base + 200)):
  rm -f "$WORK/hold" "$WORK/hold.out"
  mkfifo "$WORK/hold"
  ip netns exec "$D" "$PEER" hold 10.99.0.1 7070 300 <"$WORK/hold" >"$WORK/hold.out" 2>&1 &
  hold=$!
  exec 9>"$WORK/hold"
  lab_wait 60 grep -q -e holding -e failed "$WORK/hold.out" && grep -q holding "$WORK/hold.out" &&
    lab_wait 60 fds_at_most "$base" && rc=0
  echo "descriptors: $base before, $(engine_fds) with the flows still held; $(cat "$WORK/hold.out")"
  exec 9>&-
  wait $hold
  prlimit --pid "$ENGINE_PID" --nofile="$soft":
  return $rc
}

# The VLESS request and the application's first bytes reach the server in one segment: the first
# segment with a payload that the server's port gets carries more than the 26-byte request.
first_segment_carries_the_request_and_bytes() {
  local td len
  rm -f "$WORK/first.pcap" "$WORK/first.err"
  inN timeout 120 tcpdump -i "$VB" -nn -U -c 1 -w "$WORK/first.pcap" \
    'tcp dst port 10000 and ((ip[2:2] - ((ip[0] & 0xf) << 2)) - ((tcp[12] & 0xf0) >> 2)) != 0' 2>"$WORK/first.err" &
  td=$!
  lab_track $td
  lab_wait 60 grep -q "listening on" "$WORK/first.err" || return 1
  inD "${CURL[@]}" http://10.99.0.1:8080/hello | grep -qx hello || return 1
  # tcpdump ends once it has that one segment.
  wait $td
  len=$(tcpdump -nn -r "$WORK/first.pcap" 2>/dev/null | sed -n 's/.*length \([0-9]*\).*/\1/p' | head -1)
  echo "first segment to the server: ${len:-none} bytes"
  [ -n "$len" ] && [ "$len" -gt 26 ]
}
# A server that speaks first, to an application that says nothing: the request must still go.
server_speaks_first() { [ "$(inD timeout 20 nc -d 10.99.0.1 7070)" = hello ]; }
# Short flows over WebSocket under the worker's descriptor limit: each application ends its
# sending side (at once or after the answer) and the server keeps its side open, which the silent
# half-close of WebSocket cannot tell it; every flow must still get its own whole answer, and the
# engine's descriptors must stay short of the limit. Prints the peak it saw.
ws_short_flows() {
  local soft peak=0 n client rc
  soft=$(prlimit --pid "$ENGINE_PID" --nofile -o SOFT --noheadings | tr -d ' ')
  prlimit --pid "$ENGINE_PID" --nofile=4096:
  inD "$PEER" answers 10.99.0.1 7080 "$1" 64 >"$WORK/answers.out" 2>&1 &
  client=$!
  while kill -0 "$client" 2>/dev/null; do
    n=$(engine_fds)
    [ "$n" -gt "$peak" ] && peak=$n
  done
  wait "$client"
  rc=$?
  echo "$(cat "$WORK/answers.out"); engine descriptors at the peak: $peak of 4096"
  prlimit --pid "$ENGINE_PID" --nofile="$soft":
  [ "$rc" -eq 0 ] && [ "$peak" -lt 4096 ]
}

# The engine with no descriptor left at all: its accepts fail, with one line for the whole run
# of failures rather than one per try, and once descriptors are back it serves again.
engine_lines_at_least() { [ "$(grep -c '^engine: ' "$WORK/engine.out")" -ge "$1" ]; }
accept_fails_once() {
  local soft free=0 rc=0 before
  soft=$(prlimit --pid "$ENGINE_PID" --nofile -o SOFT --noheadings | tr -d ' ')
  before=$(grep -c '^engine: ' "$WORK/engine.out")
  while [ -e "/proc/$ENGINE_PID/fd/$free" ]; do free=$((free + 1)); done
  prlimit --pid "$ENGINE_PID" --nofile="$free":
  for _ in 1 2 3; do inD curl -sS --max-time 2 -o /dev/null http://10.99.0.1:8080/hello 2>/dev/null; done
  lab_wait 60 grep -q '^engine: new flows wait: accept failed: Too many open files' "$WORK/engine.out" || rc=1
  lab_wait 60 engine_lines_at_least $((before + 1)) || rc=1
  prlimit --pid "$ENGINE_PID" --nofile="$soft":
  echo "engine lines: $before before, $(grep -c '^engine: ' "$WORK/engine.out") after"
  [ "$(grep -c '^engine: ' "$WORK/engine.out")" -eq $((before + 1)) ] || rc=1
  kill -0 "$ENGINE_PID" && inD "${CURL[@]}" http://10.99.0.1:8080/hello | grep -qx hello || rc=1
  return $rc
}

# Flows spread over the engine's loops: more than one loop thread has done work.
busy_loops() {
  local busy=0 t
  for t in /proc/"$ENGINE_PID"/task/*; do
    [ "$(cat "$t/comm")" = zarnik-loop ] || continue
    [ "$(awk '{print $14 + $15}' "$t/stat")" -gt 0 ] && busy=$((busy + 1))
  done
  echo "$busy loop threads did work"
  [ "$busy" -ge 2 ]
}

# The device as the helper makes it: one queue for each loop, virtio-net headers, no queueing
# discipline in front of it, and the engine holding every queue.
device_shape() {
  local loops queues held
  loops=$(grep -lx zarnik-loop /proc/"$ENGINE_PID"/task/*/comm | wc -l)
  queues=$(inD sh -c 'ls -d /sys/class/net/zarnik-vpn/queues/rx-*' 2>/dev/null | wc -l)
  held=$(grep -l "^iff:.zarnik-vpn" /proc/"$ENGINE_PID"/fdinfo/* 2>/dev/null | wc -l)
  echo "loops $loops, queues $queues, held $held"
  [ "$queues" -eq "$loops" ] && [ "$held" -eq "$loops" ] && [ "$loops" -ge 2 ] &&
    inD ip -d link show zarnik-vpn | grep -q "vnet_hdr on multi_queue" &&
    inD tc qdisc show dev zarnik-vpn | grep -q "^qdisc noqueue"
}

# 1. plain TCP transport
profile '{"network": "tcp", "security": "none"}' 10000 >"$WORK/tcp.json"
check "engine starts on the TUN (vless over tcp)" start_engine "$WORK/tcp.json"
check "a queue for each loop, virtio-net headers, no queueing discipline" device_shape
check "curl to an address through the tunnel" bash -c "ip netns exec $D ${CURL[*]} http://10.99.0.1:8080/hello | grep -qx hello"
check "the VLESS request and the application's first bytes go to the server in one segment" \
  first_segment_carries_the_request_and_bytes
check "a server that speaks first is heard by an application that sends nothing" server_speaks_first
check "name through the DNS module (UDP over VLESS to dnsmasq)" \
  bash -c "ip netns exec $D ${CURL[*]} http://web.test:8080/hello | grep -qx hello"
check "IPv6 through the tunnel" bash -c "ip netns exec $D ${CURL[*]} 'http://[fd99::1]:8080/hello' | grep -qx hello"
check "200 MB download, every byte checked" inD "$PEER" clients 10.99.0.1 8080 1 200000000
head -c 50000000 /dev/urandom >"$WORK/upload.bin"
check "half-closed client still gets the whole response" half_close
check "50 MB download over IPv6, every byte checked" inD "$PEER" clients fd99::1 8080 1 50000000
check "50 MB upload over IPv6, checksum matches" bash -c "[ \"\$(ip netns exec $D curl -sS --max-time 30 --data-binary @$WORK/upload.bin 'http://[fd99::1]:8080/sum')\" = \"\$($PEER sum $WORK/upload.bin)\" ]"
check "50 MB upload, checksum matches" bash -c "[ \"\$(ip netns exec $D curl -sS --max-time 30 --data-binary @$WORK/upload.bin http://10.99.0.1:8080/sum)\" = \"\$($PEER sum $WORK/upload.bin)\" ]"
check "1000 parallel flows intact" inD "$PEER" clients 10.99.0.1 8080 1000 65536
check "16 parallel 30 MB flows over the queues, every byte checked" inD "$PEER" clients 10.99.0.1 8080 16 30000000
check "16 parallel 30 MB uploads over the queues, every byte checked" inD "$PEER" uploads 10.99.0.1 8080 16 30000000
check "the parallel flows ran on several loop threads" busy_loops
check "UDP datagrams through VLESS" inD "$PEER" udp-client 10.99.0.1 5353 50 1200
check "IPv6 UDP datagrams through VLESS" inD "$PEER" udp-client fd99::1 5353 50 1200
check "iperf3 UDP run through VLESS" bash -c "ip netns exec $D iperf3 -c 10.99.0.1 -u -b 20M -l 1200 -t 2 -J >$WORK/iperf-udp.json && grep -q '\"lost_percent\":' $WORK/iperf-udp.json && ! grep -Eq '\"lost_percent\":[[:space:]]*([1-9][0-9]|100)' $WORK/iperf-udp.json"
check "iperf3 UDP run with datagrams larger than the link (fragments)" bash -c "ip netns exec $D iperf3 -c 10.99.0.1 -u -b 10M -l 1800 -t 2 -J >$WORK/iperf-frag.json && grep -q '\"lost_percent\":' $WORK/iperf-frag.json && ! grep -Eq '\"lost_percent\":[[:space:]]*([1-9][0-9]|100)' $WORK/iperf-frag.json"
refuse "server closing mid-stream is seen as an error" inD "${CURL[@]}" -o /dev/null http://10.99.0.1:8080/close/300000
check "engine still serves after that" bash -c "ip netns exec $D ${CURL[*]} http://10.99.0.1:8080/hello | grep -qx hello"
check "an application quitting mid-download leaves the engine running" app_quits_mid_download
if [ -z "${ZARNIK_SANITIZED:-}" ]; then
  check "flows past the descriptor limit go once their server has closed, every descriptor back" descriptors_come_back
  check "engine still serves after running out of descriptors" bash -c "ip netns exec $D ${CURL[*]} http://10.99.0.1:8080/hello | grep -qx hello"
  check "accepts failing for want of descriptors: one line, no crash, served again after" accept_fails_once
else
  echo "SKIP running out of descriptors: the sanitizers' checks need descriptors of their own"
fi
refuse "blackhole rule by sniffed HTTP host" inD "${CURL[@]}" http://blocked.test:8080/hello
check "freedom rule by sniffed HTTP host" bash -c "ip netns exec $D ${CURL[*]} http://direct.test:8080/hello | grep -qx hello"
check "freedom traffic bypassed the proxy server" bash -c "! grep -q direct.test $WORK/access.log && grep -q 10.99.0.1:8080 $WORK/access.log"

# DNS over HTTPS: the DoH server's name comes from the stub resolver, the query goes through VLESS
profile '{"network": "tcp"}' 10000 10.77.0.2 '["https://doh.test/dns-query"]' >"$WORK/doh.json"
check "engine starts (DNS over HTTPS)" start_engine "$WORK/doh.json"
check "name answered over DoH through the proxy" bash -c "ip netns exec $D ${CURL[*]} http://viadoh.test:8080/hello | grep -qx hello && grep -q 'doh query answered' $WORK/doh.log"

profile '{"network": "tcp"}' 10000 10.77.0.2 \
  '[{"address": "10.77.0.2", "expectIPs": ["10.98.0.0/16"]}, {"address": "https://doh.test/dns-query", "domains": ["full:nothing.test"]}]' \
  >"$WORK/expect.json"
check "engine starts (two DNS servers, the first with expectIPs)" start_engine "$WORK/expect.json"
BEFORE=$(grep -c 'doh query answered' "$WORK/doh.log")
check "an answer outside expectIPs goes on to the next server" bash -c "ip netns exec $D ${CURL[*]} http://web.test:8080/hello | grep -qx hello && [ \$(grep -c 'doh query answered' $WORK/doh.log) -gt $BEFORE ]"

# 2. TLS and WebSocket transports
profile '{"network": "tcp", "security": "tls", "tlsSettings": {"serverName": "vless.test"}}' 10001 >"$WORK/tls.json"
check "engine starts (vless over TLS)" start_engine "$WORK/tls.json"
check "curl through VLESS over TLS" bash -c "ip netns exec $D ${CURL[*]} http://10.99.0.1:8080/hello | grep -qx hello"
check "half-closed client still gets the whole response over TLS" half_close
check "20 MB over TLS, every byte checked" inD "$PEER" clients 10.99.0.1 8080 1 20000000
profile '{"network": "tcp", "security": "tls", "tlsSettings": {"serverName": "other.test"}}' 10001 >"$WORK/badname.json"
check "engine starts (TLS with a name the certificate lacks)" start_engine "$WORK/badname.json"
refuse "a certificate for another name is not accepted" inD "${CURL[@]}" http://10.99.0.1:8080/hello
profile '{"network": "ws", "wsSettings": {"path": "/ws"}}' 10002 >"$WORK/ws.json"
check "engine starts (vless over WebSocket)" start_engine "$WORK/ws.json"
check "curl through VLESS over WebSocket" bash -c "ip netns exec $D ${CURL[*]} http://10.99.0.1:8080/hello | grep -qx hello"
check "10 MB over WebSocket, every byte checked" inD "$PEER" clients 10.99.0.1 8080 1 10000000
check "8000 short flows over WebSocket, each ending its sending side: all answered, descriptors below the limit" \
  ws_short_flows 8000
profile '{"network": "ws", "security": "tls", "tlsSettings": {"serverName": "vless.test", "alpn": ["h2", "http/1.1"]}, "wsSettings": {"path": "/tls-ws"}}' 10003 >"$WORK/wss.json"
check "engine starts (vless over WebSocket over TLS)" start_engine "$WORK/wss.json"
check "10 MB over WebSocket over TLS, every byte checked" inD "$PEER" clients 10.99.0.1 8080 1 10000000

# 3. WebSocket servers that v2ray does not imitate: the lab's own (lab_peer ws-vless) on :10010
# floods flows to port 7001 with empty messages and closes the others; everything else goes
# through v2ray's WebSocket inbound, to show that other flows are served meanwhile.
FLOOD=1500000
stop_engine  # the peer must not inherit the engine's input
lab_bg "$N" "$WORK/ws-peer.log" "$PEER" ws-vless 10.77.0.2 10010 "$FLOOD"
lab_wait_port "$N" 10.77.0.2 10010
profile '{"network": "ws", "wsSettings": {"path": "/ws"}}' 10002 |
  sed 's|^   {"tag": "DIRECT"|   {"tag": "WS-PEER", "protocol": "vless",\
    "settings": {"vnext": [{"address": "10.77.0.2", "port": 10010, "users": [{"id": "'"$UUID"'", "encryption": "none"}]}]},\
    "streamSettings": {"network": "ws", "wsSettings": {"path": "/peer"}}},\
&|; s|"rules": \[|"rules": [\
   {"type": "field", "ip": ["10.99.0.1/32"], "port": "7001-7002", "outboundTag": "WS-PEER"},|' >"$WORK/ws-peer.json"
vm_kb() { awk -v k="$1:" '$1 == k {print $2}' /proc/"$ENGINE_PID"/status; }
ws_peer_lines() { grep -c "$1" "$WORK/ws-peer.log"; }
ws_peer_lines_at_least() { [ "$(ws_peer_lines "$1")" -ge "$2" ]; }
# Two flows flooded with empty messages while a download goes through v2ray: the engine ends
# both floods itself (the server notices before it has sent them all), with a journal line each,
# its peak memory stays near where it was, and its descriptors come back.
empty_message_flood() {
  local base hwm0 hwm1 rc=0 apps=()
  base=$(engine_fds)
  hwm0=$(vm_kb VmHWM)
  for _ in 1 2; do
    ip netns exec "$D" timeout 60 nc 10.99.0.1 7001 </dev/null >/dev/null 2>&1 &
    apps+=($!)
  done
  inD "$PEER" clients 10.99.0.1 8080 1 10000000 || rc=1
  wait "${apps[@]}"
  lab_wait 120 ws_peer_lines_at_least "^flood: " 2
  hwm1=$(vm_kb VmHWM)
  echo "floods: $(grep '^flood: ' "$WORK/ws-peer.log" | sort | uniq -c | tr '\n' ';') journal: $(grep -c '^websocket: ' "$WORK/engine.out")"
  echo "engine peak memory: $hwm0 kB before, $hwm1 kB after"
  [ "$(ws_peer_lines '^flood: ended by the client')" -eq 2 ] || rc=1
  [ "$(grep -c '^websocket: .*frames in a row without data' "$WORK/engine.out")" -eq 2 ] || rc=1
  [ "$hwm1" -le $((hwm0 + 65536)) ] || rc=1
  lab_wait 120 fds_at_most "$base" || rc=1
  echo "descriptors: $base before, $(engine_fds) after"
  return $rc
}
# The server closes first: the application gets its line and the end of the stream, the server
# gets the engine's close frame in answer (the peer writes down how each connection ended).
ws_server_close() {
  local before got
  before=$(ws_peer_lines '^ws: ')
  got=$(ip netns exec "$D" timeout 30 nc 10.99.0.1 7002 </dev/null)
  lab_wait 120 ws_peer_lines_at_least '^ws: ' $((before + 1))
  echo "answer: $got; the server saw: $(grep '^ws: ' "$WORK/ws-peer.log" | tail -1)"
  [ "$got" = hello ] && [ "$(grep '^ws: ' "$WORK/ws-peer.log" | tail -1)" = "ws: close frame 1000 received" ]
}
check "engine starts (v2ray and the lab's own WebSocket server)" start_engine "$WORK/ws-peer.json"
check "a flood of empty WebSocket messages ends its flows, memory and descriptors stay, others are served" \
  empty_message_flood
check "the server's close ends the flow and is answered with a close frame" ws_server_close
check "half-closed client still gets the whole response over WebSocket" half_close
check "engine still serves after that" bash -c "ip netns exec $D ${CURL[*]} http://10.99.0.1:8080/hello | grep -qx hello"

# 4. an unreachable server and refused profiles
profile '{"network": "tcp"}' 10999 >"$WORK/down.json"
check "engine starts (server port closed)" start_engine "$WORK/down.json"
refuse "unreachable server fails the connection quickly" inD curl -sS --max-time 8 http://10.99.0.1:8080/hello
profile '{"network": "tcp", "security": "tls", "tlsSettings": {"allowInsecure": true}}' 10001 >"$WORK/insecure.json"
stop_engine
refuse "a profile that turns certificate checks off is refused" start_engine "$WORK/insecure.json"
check "the refusal says invalid-profile" grep -q '^invalid-profile' "$WORK/engine.out"
stop_engine

checks_done "engine lab"
