#!/bin/bash
# Hysteria 2 lab: the engine on a TUN device in the desk namespace, the lab's own Hysteria 2
# server (quic-go) in the net namespace.
set -u
ENGINE=$1
PEER=$2
. "$(dirname "$0")/../lab/lib/engine.sh"
engine_hysteria_up || exit 1
CURL=(curl -sS --max-time 10)
hello() { [ "$(ip netns exec "$D" curl -sS --max-time 10 http://10.99.0.1:8080/hello)" = hello ]; }
journaled() { grep -q "$1" "$WORK/engine.out" || { tail -5 "$WORK/engine.out"; engine_alive; false; }; }
# UDP echoes through the engine; on a failure, what the engine and the server said last.
udp_echoes() {
  inD "$PEER" udp-client "$@" && return 0
  echo "engine: $(tail -n3 "$WORK/engine.out" | tr '\n' ' ')"
  echo "servers: $(tail -qn3 "$WORK"/hysteria-844[34].log | tr '\n' ' ')"
  false
}
auths() { grep -c 'auth ok' "$WORK/hysteria-8443.log"; }
alive() { engine_alive; }
upload_sum() {  # address
  [ "$(ip netns exec "$D" curl -sS --max-time 30 --data-binary @"$WORK/upload.bin" "http://$1:8080/sum")" = \
    "$("$PEER" sum "$WORK/upload.bin")" ]
}
half_close() {
  [ "$(printf 'GET /bytes/3000000 HTTP/1.1\r\nHost: 10.99.0.1\r\n\r\n' |
    ip netns exec "$D" timeout 10 nc -N 10.99.0.1 8080 | wc -c)" -gt 3000000 ]
}
iperf_udp() {  # datagram size
  ip netns exec "$D" iperf3 -c 10.99.0.1 -u -b 10M -l "$1" -t 2 -J >"$WORK/iperf-$1.json" &&
    grep -q '"lost_percent":' "$WORK/iperf-$1.json" &&
    ! grep -Eq '"lost_percent":[[:space:]]*([1-9][0-9]|100)' "$WORK/iperf-$1.json"
}
# After a large download nearly all the engine sends are short acknowledgements; a new stream's
# request among them, and each of its retransmissions, must still leave whole. So the streams
# run over a link that drops 10 % of the packets at either end (retransmissions happen, in
# flushes with other packets). A healthy answer takes milliseconds and rarely a few
# retransmissions; a request cut wrongly is lost on every retransmission and never answered, so
# 5 s a stream catches that stall while leaving room for a machine busy with other work.
fresh_streams() {
  local i
  for i in $(seq 20); do
    [ "$(ip netns exec "$D" curl -sS --max-time 5 http://10.99.0.1:8080/hello)" = hello ] ||
      { echo "new stream $i got no answer within 5 s"; tail -5 "$WORK/engine.out"; engine_alive; return 1; }
  done
}
download_then_streams() {
  local rc
  inD "$PEER" clients 10.99.0.1 8080 1 100000000 || return 1
  lab_lossy_link add 10 hylabloss || return 1
  fresh_streams
  rc=$?
  lab_lossy_link delete 10 hylabloss
  return $rc
}
# The flows' TUN and TCP work runs on the loops of their TUN queues, the QUIC connection on a
# loop of its own (thread zarnik-quic): each engine thread's CPU ticks, "tid name ticks".
thread_ticks() {
  local t
  for t in /proc/"$ENGINE_PID"/task/*; do
    printf '%s %s %s\n' "${t##*/}" "$(tr -d ' ' <"$t/comm")" "$(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "$t/stat")"
  done 2>/dev/null
}
parallel_udp() {  # sessions: each its own source port, so their datagrams come in on several queues
  local pids=() i rc=0
  for i in $(seq "$1"); do
    inD "$PEER" udp-client 10.99.0.1 5353 50 1200 >"$WORK/parallel-udp-$i.out" 2>&1 &
    pids+=($!)
  done
  for i in "${pids[@]}"; do wait "$i" || rc=1; done
  [ $rc -eq 0 ] || cat "$WORK"/parallel-udp-*.out
  return $rc
}
# More than one flow loop did work since the ticks in $1 were taken, and the QUIC loop ran.
flows_on_several_loops() {
  local loops busy quic
  loops=$(thread_ticks | awk '$2 == "zarnik-loop"' | wc -l)
  quic=$(thread_ticks | awk '$2 == "zarnik-quic"' | wc -l)
  busy=$(LC_ALL=C join <(LC_ALL=C sort "$1") <(thread_ticks | LC_ALL=C sort) | awk '$2 == "zarnik-loop" && $5 > $3' | wc -l)
  # The engine's loops: the cores less a quarter (at least one), at most 16.
  local cores all
  cores=$(getconf _NPROCESSORS_ONLN)
  all=$((cores - (cores / 4 > 1 ? cores / 4 : 1)))
  [ "$all" -ge 1 ] || all=1
  [ "$all" -le 16 ] || all=16
  echo "loops: $all; flow loops: $loops, of them busy: $busy; QUIC loops: $quic"
  [ "$all" -eq 1 ] && return 0  # one loop does everything
  [ "$quic" -eq 1 ] && [ "$loops" -eq $((all - 1)) ] || return 1
  [ "$loops" -eq 1 ] || [ "$busy" -ge 2 ]
}
head -c 50000000 /dev/urandom >"$WORK/upload.bin"

# 1. TCP and UDP through one shared connection
hy_profile 8443 "$HY_PASSWORD" >"$WORK/hy.json"
check "engine starts on the TUN (hysteria)" start_engine "$WORK/hy.json"
check "curl to an address through Hysteria 2" hello
check "name through the DNS module (UDP in datagrams to dnsmasq)" \
  bash -c "ip netns exec $D ${CURL[*]} http://web.test:8080/hello | grep -qx hello"
check "IPv6 through Hysteria 2" bash -c "ip netns exec $D ${CURL[*]} 'http://[fd99::1]:8080/hello' | grep -qx hello"
check "200 MB download, every byte checked" inD "$PEER" clients 10.99.0.1 8080 1 200000000
check "100 MB download, then 20 new streams each answer within 5 s" download_then_streams
check "50 MB upload, checksum matches" upload_sum 10.99.0.1
check "half-closed client still gets the whole response" half_close
check "1000 parallel flows intact" inD "$PEER" clients 10.99.0.1 8080 1000 65536
thread_ticks >"$WORK/ticks-before"
check "64 parallel 2 MB downloads from several TUN queues, every byte checked" \
  inD "$PEER" clients 10.99.0.1 8080 64 2000000
check "16 parallel UDP sessions from several TUN queues, every datagram echoed" parallel_udp 16
check "  their TUN and TCP work ran on more than one loop, QUIC on its own" flows_on_several_loops "$WORK/ticks-before"
check "all of it on one QUIC connection" bash -c "[ \$(grep -c 'auth ok' $WORK/hysteria-8443.log) -eq 1 ]"
check "UDP datagrams through Hysteria 2" udp_echoes 10.99.0.1 5353 50 1200
check "IPv6 UDP datagrams through Hysteria 2" udp_echoes fd99::1 5353 50 1200
# 1380 bytes fit the TUN device's MTU but take two QUIC datagrams each way.
check "UDP datagrams larger than a QUIC datagram (fragments both ways)" udp_echoes 10.99.0.1 5353 20 1380
check "iperf3 UDP run" iperf_udp 1200
check "freedom rule by sniffed HTTP host" bash -c "ip netns exec $D ${CURL[*]} http://direct.test:8080/hello | grep -qx hello"

# 2. bad answers end their flow, with a word in the journal, never the engine
refuse "answer cut short fails the flow" inD "${CURL[@]}" http://10.99.0.1:9001/
check "  journaled" journaled "truncated answer for 10.99.0.1:9001"
refuse "oversized answer fails the flow" inD "${CURL[@]}" http://10.99.0.1:9002/
check "  journaled" journaled "malformed answer for 10.99.0.1:9002: oversized message"
refuse "unknown status fails the flow" inD "${CURL[@]}" http://10.99.0.1:9003/
check "  journaled" journaled "malformed answer for 10.99.0.1:9003: unknown status"
refuse "malformed varint fails the flow" inD "${CURL[@]}" http://10.99.0.1:9004/
check "  journaled" journaled "malformed answer for 10.99.0.1:9004"
refuse "a refused request fails the flow" inD "${CURL[@]}" http://10.99.0.1:9006/
check "  journaled with the server's text" journaled "refused: connection refused by the test"
refuse "datagram with fragment count 0 ends the UDP flow" inD "$PEER" udp-client 10.99.0.1 9101 3 100
check "  journaled" journaled "bad fragment count"
refuse "duplicate fragment ends the UDP flow" inD "$PEER" udp-client 10.99.0.1 9102 3 100
check "  journaled" journaled "duplicate fragment"
refuse "impossible address length ends the UDP flow" inD "$PEER" udp-client 10.99.0.1 9103 3 100
check "  journaled" journaled "impossible address length"
check "engine still serves after the bad answers" hello
check "UDP still works after the bad datagrams" udp_echoes 10.99.0.1 5353 10 1200

# 3. the server closes the connection in the middle of a download
BEFORE=$(auths)
refuse "server closing mid-stream fails that flow" inD "${CURL[@]}" -o /dev/null http://10.99.0.1:9005/
# curl gives up on the first bytes (they are no HTTP); the server closes 50 ms later.
sleep 0.5
check "  journaled" journaled "the connection was closed"
check "the next flow opens a new connection" hello
check "  which authenticated again" bash -c "[ \$(grep -c 'auth ok' $WORK/hysteria-8443.log) -gt $BEFORE ]"
check "engine alive" alive

# 4. salamander obfuscation
hy_profile 8444 "$HY_PASSWORD" "$HY_OBFS" >"$WORK/obfs.json"
check "engine starts (salamander)" start_engine "$WORK/obfs.json"
check "curl through obfuscated Hysteria 2" hello
check "20 MB through obfuscated Hysteria 2, every byte checked" inD "$PEER" clients 10.99.0.1 8080 1 20000000
check "100 MB download, then 20 new streams each answer within 5 s (salamander)" download_then_streams
check "UDP through obfuscated Hysteria 2" udp_echoes 10.99.0.1 5353 20 1380
hy_profile 8444 "$HY_PASSWORD" wrong-obfs >"$WORK/badobfs.json"
check "engine starts (wrong obfuscation password)" start_engine "$WORK/badobfs.json"
refuse "wrong obfuscation password gets nowhere" inD curl -sS --max-time 8 http://10.99.0.1:8080/hello
check "  journaled" journaled "no answer"

# 5. refusals: password, certificate, a server that is gone
hy_profile 8443 wrong-password >"$WORK/badpw.json"
check "engine starts (wrong password)" start_engine "$WORK/badpw.json"
refuse "a wrong password is refused" inD "${CURL[@]}" http://10.99.0.1:8080/hello
check "  journaled" journaled "authentication refused (HTTP status 404)"
check "  engine alive" alive
hy_profile 8443 "$HY_PASSWORD" "" other.test >"$WORK/badname.json"
check "engine starts (TLS with a name the certificate lacks)" start_engine "$WORK/badname.json"
refuse "a certificate for another name is not accepted" inD "${CURL[@]}" http://10.99.0.1:8080/hello
check "  journaled" journaled "certificate refused for other.test"
hy_profile 8449 "$HY_PASSWORD" >"$WORK/gone.json"
check "engine starts (no server on the port)" start_engine "$WORK/gone.json"
refuse "a server that is gone fails the flow quickly" inD curl -sS --max-time 8 http://10.99.0.1:8080/hello
check "  engine alive" alive
stop_engine
sed 's/"version": 2,/"version": 2.0,/' "$WORK/hy.json" >"$WORK/v20.json"
refuse "a version 2.0 profile is refused" start_engine "$WORK/v20.json"
check "  the refusal says invalid-profile" grep -q '^invalid-profile' "$WORK/engine.out"
stop_engine

# 6. teardown: nothing of the engine is left behind
check "no engine left running" bash -c "[ -z \"\$(ip netns pids $D)\" ]"
checks_done "hysteria lab"
