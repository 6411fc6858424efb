#!/bin/bash
# Hysteria 2 under load on a lossy path: the engine on its TUN in the desk namespace, the lab's
# Hysteria 2 server in the net namespace, the link between them dropping 5 % of the packets at
# either end. Eight flows download and eight upload 20 MB each at once, plain and with
# salamander; every byte is checked, and all of it rides the one QUIC connection (a lost
# connection would take every flow with it).
# With "aged" the connection first lives as a long-lived one does: an idle flow past the
# keep-alive's PING, then answers larger than the connection's window altogether that arrive
# before their flows read them, flows that sent their end first.
set -u
ENGINE=$1
PEER=$2
AGED=${3:-}
. "$(dirname "$0")/../lab/lib/engine.sh"
engine_hysteria_up || exit 1

# Downloads and uploads side by side; on a failure, what the engine and the server said last.
both_ways() {  # server port
  local down up rc=0
  inD "$PEER" clients 10.99.0.1 8080 8 20000000 >"$WORK/down.out" 2>&1 &
  down=$!
  inD "$PEER" uploads 10.99.0.1 8080 8 20000000 >"$WORK/up.out" 2>&1 &
  up=$!
  wait "$down" || rc=1
  wait "$up" || rc=1
  cat "$WORK/down.out" "$WORK/up.out"
  if [ $rc -ne 0 ]; then
    echo "engine: $(tail -n3 "$WORK/engine.out" | tr '\n' ' ')"
    echo "server: $(tail -n3 "$WORK/hysteria-$1.log" | tr '\n' ' ')"
  fi
  return $rc
}
one_connection() { [ "$(grep -c 'auth ok' "$WORK/hysteria-$1.log")" -eq 1 ]; }
udp_out() { inD awk '$1 == "Udp:" && $2 ~ /^[0-9]+$/ { print $5 }' /proc/net/snmp; }
# One flow idle for longer than the keep-alive's quiet spell (10 s): the connection sends a
# PING or two meanwhile, not a flood of them.
idle_flow() {
  local before after
  before=$(udp_out)
  sleep 14 | inD "$PEER" hold 10.99.0.1 8080 1 || return 1
  after=$(udp_out)
  echo "datagrams sent by the desk while one flow idled 14 s: $((after - before))"
  [ $((after - before)) -lt 1000 ]
}
# Four 6 MB answers to requests that ended their sending side, each read only once it is all
# in: the connection must take the next bytes as before.
unread_answers() {
  local i n
  for i in 1 2 3 4; do
    n=$(printf 'GET /bytes/6000000 HTTP/1.1\r\nHost: 10.99.0.1\r\n\r\n' |
      inD timeout 30 nc -N 10.99.0.1 8080 | (sleep 3; wc -c))
    [ "$n" -gt 6000000 ] || { echo "answer $i: $n bytes"; return 1; }
  done
}
under_loss() {  # port label profile
  check "engine starts ($2)" start_engine "$3"
  if [ -n "$AGED" ]; then
    check "  an idle flow, past the keep-alive" idle_flow
    check "  4 x 6 MB answers read after they arrived" unread_answers
  fi
  lab_lossy_link add 5 hyloadloss || return 1
  check "8 x 20 MB down and 8 x 20 MB up at 5 % loss ($2), every byte checked" both_ways "$1"
  lab_lossy_link delete 5 hyloadloss
  check "  on one QUIC connection" one_connection "$1"
}

hy_profile 8443 "$HY_PASSWORD" >"$WORK/hy.json"
hy_profile 8444 "$HY_PASSWORD" "$HY_OBFS" >"$WORK/obfs.json"
under_loss 8443 plain "$WORK/hy.json"
under_loss 8444 salamander "$WORK/obfs.json"
stop_engine
checks_done "hysteria loss lab"
