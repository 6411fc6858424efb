#!/bin/bash
# Engine benchmark, side by side in one run (as root): the engine on its TUN device and Debian's
# v2ray as the VLESS client (dokodemo-door inbounds), both against the same v2ray VLESS server:
#   throughput and client CPU seconds per GiB at 1, 4 and 16 parallel flows;
#   short flows per second (64 clients, a new connection for each 1 KiB request and answer);
#   time to first byte;
#   resident memory with 10,000 idle flows;
#   descriptors and memory before and after 100 rounds of 1,000 flows opened and closed;
#   then Hysteria 2 beside VLESS over TLS through the TUN on the same link, clean and with 2 %
#   random packet loss, its first byte and its memory with 1,000 idle flows.
# Usage: bench/engine_bench.sh [build-dir]   (BENCH_SECONDS: seconds per run, 5 by default)
set -u
BUILD=${1:-build}
ENGINE=$(realpath "$BUILD/tests/engine_lab/engine_lab_engine")
PEER=$(realpath "$BUILD/tests/engine_lab/engine_lab_peer")
SECONDS_PER_RUN=${BENCH_SECONDS:-5}
IDLE_FLOWS=${BENCH_IDLE_FLOWS:-10000}
CHURN_ROUNDS=${BENCH_CHURN_ROUNDS:-100}
# Every idle flow costs the client two descriptors and the servers one each.
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"
. "$(dirname "$0")/../tests/lab/lib/engine.sh"
# A hundred thousand closed connections leave as many TIME_WAIT entries on the desk's side.
inD sysctl -qw net.ipv4.tcp_tw_reuse=1 net.ipv4.ip_local_port_range="1024 65000"
lab_bg "$N" /dev/null "$PEER" sink 10.99.0.1 9090

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss_kb() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }
fd_count() { ls "/proc/$1/fd" | wc -l; }
# Prints "bits_per_second bytes" of the receiving side.
iperf_run() {  # host port parallel
  ip netns exec "$D" iperf3 -c "$1" -p "$2" -P "$3" -t "$SECONDS_PER_RUN" -J >"$WORK/iperf.json" 2>&1 || return 1
  local bps bytes
  bps=$(grep -A8 '"sum_received"' "$WORK/iperf.json" | grep '"bits_per_second"' | head -1 | tr -dc '0-9.')
  bytes=$(grep -A8 '"sum_received"' "$WORK/iperf.json" | grep '"bytes"' | head -1 | tr -dc '0-9')
  echo "$bps $bytes"
}
TCK=$(getconf CLK_TCK)
cpu_per_gib() { awk -v t="$1" -v b="$2" -v hz="$TCK" 'BEGIN { if (b > 0) printf "%.2f", (t / hz) / (b / 1073741824); else print "n/a" }'; }
gbit() { awk -v b="$1" 'BEGIN { printf "%.2f", b / 1e9 }'; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# Runs every measurement through one client: label, pid, then the host and ports that reach the
# iperf3 server, the HTTP server and the sink through it. Results go to R_<label>_<name>.
measure() {
  local label=$1 pid=$2 host=$3 iperf=$4 http=$5 sink=$6 p t0 bps bytes
  for p in 1 4 16; do
    t0=$(cpu_ticks "$pid")
    read -r bps bytes <<<"$(iperf_run "$host" "$iperf" "$p")"
    printf -v "R_${label}_bps$p" %s "${bps:-0}"
    printf -v "R_${label}_cpu$p" %s "$(cpu_per_gib $(($(cpu_ticks "$pid") - t0)) "${bytes:-0}")"
  done
  read -r R_short R_short_failed <<<"$(ip netns exec "$D" "$PEER" short "$host" "$http" 64 "$SECONDS_PER_RUN")"
  printf -v "R_${label}_short" %s "${R_short:-0}"
  printf -v "R_${label}_short_failed" %s "${R_short_failed:-?}"
  printf -v "R_${label}_ttfb" %s "$(ip netns exec "$D" "$PEER" ttfb "$host" "$http" 50)"

  # idle flows
  printf -v "R_${label}_rss0" %s "$(rss_kb "$pid")"
  rm -f "$WORK/hold" "$WORK/hold.out"
  mkfifo "$WORK/hold"
  ip netns exec "$D" "$PEER" hold "$host" "$sink" "$IDLE_FLOWS" <"$WORK/hold" >"$WORK/hold.out" 2>&1 &
  local hold=$!
  exec 8>"$WORK/hold"
  for _ in $(seq 600); do
    grep -q -e holding -e failed "$WORK/hold.out" && break
    sleep 0.1
  done
  sleep 1
  printf -v "R_${label}_rss_idle" %s "$(rss_kb "$pid")"
  printf -v "R_${label}_held" %s "$(grep -c holding "$WORK/hold.out")"
  exec 8>&-
  wait $hold 2>/dev/null
  sleep 2

  # open and close, round after round; the flows' state may linger a little, so settle first
  local fd0 rss0
  fd0=$(fd_count "$pid")
  rss0=$(rss_kb "$pid")
  printf -v "R_${label}_churn_failed" %s "$(ip netns exec "$D" "$PEER" churn "$host" "$sink" "$CHURN_ROUNDS" 1000)"
  sleep 3
  printf -v "R_${label}_fd" %s "$fd0 -> $(fd_count "$pid")"
  printf -v "R_${label}_rss_churn" %s "$(mb "$rss0") -> $(mb "$(rss_kb "$pid")") MB"
}

# direct path: no tunnel yet, the desk reaches the servers over its link
read -r DIRECT_BPS _ <<<"$(iperf_run 10.99.0.1 5201 1)"
DIRECT_TTFB=$(ip netns exec "$D" "$PEER" ttfb 10.99.0.1 8080 50)

# Debian's v2ray as the VLESS client
door() {  # local port, target port
  echo "{\"listen\": \"127.0.0.1\", \"port\": $1, \"protocol\": \"dokodemo-door\",
   \"settings\": {\"address\": \"10.99.0.1\", \"port\": $2, \"network\": \"tcp\"}}"
}
cat >"$WORK/v2client.json" <<JSON
{"log": {"loglevel": "none"},
 "inbounds": [$(door 15201 5201), $(door 18080 8080), $(door 19090 9090)],
 "outbounds": [{"protocol": "vless", "settings": {"vnext": [{"address": "10.77.0.2", "port": 10000,
   "users": [{"id": "$UUID", "encryption": "none"}]}]}}]}
JSON
ip netns exec "$D" v2ray -config "$WORK/v2client.json" >/dev/null 2>&1 &
V2PID=$!
lab_track $V2PID
sleep 1
measure v2 "$V2PID" 127.0.0.1 15201 18080 19090
kill $V2PID
wait $V2PID 2>/dev/null

# the engine on the TUN device
profile '{"network": "tcp", "security": "none"}' 10000 >"$WORK/tcp.json"
start_engine "$WORK/tcp.json" || exit 1
EPID=$(pgrep -P "$ENGINE_PID" -x engine_lab_engi || echo "$ENGINE_PID")
[ -r "/proc/$EPID/stat" ] || EPID=$ENGINE_PID
measure eng "$EPID" 10.99.0.1 5201 8080 9090
LOOPS=$(grep -lx zarnik-loop /proc/"$EPID"/task/*/comm 2>/dev/null | wc -l)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0 && a != "n/a" && b != "n/a") printf "%.2f", a / b; else print "n/a" }'; }
echo "engine benchmark (${SECONDS_PER_RUN} s per run, VLESS over TCP to Debian's v2ray server; engine loops: $LOOPS)"
printf "  direct path, 1 flow          %8s Gbit/s\n" "$(gbit "$DIRECT_BPS")"
printf "  %-28s %12s %12s %8s %12s %12s %8s\n" "" "v2ray Gbit/s" "engine" "ratio" "v2ray s/GiB" "engine" "ratio"
for p in 1 4 16; do
  vb=R_v2_bps$p eb=R_eng_bps$p vc=R_v2_cpu$p ec=R_eng_cpu$p
  printf "  %-28s %12s %12s %8s %12s %12s %8s\n" "$p parallel flow(s)" "$(gbit "${!vb}")" "$(gbit "${!eb}")" \
    "$(ratio "${!eb}" "${!vb}")" "${!vc}" "${!ec}" "$(ratio "${!ec}" "${!vc}")"
done
printf "  %-28s %12s %12s %8s   (failed: v2ray %s, engine %s)\n" "short flows per second" "$R_v2_short" "$R_eng_short" \
  "$(ratio "$R_eng_short" "$R_v2_short")" "$R_v2_short_failed" "$R_eng_short_failed"
awk -v v="$R_v2_ttfb" -v e="$R_eng_ttfb" -v d="$DIRECT_TTFB" 'BEGIN {
  printf "  first byte                   %8.3f ms direct; added: v2ray %.3f ms, engine %.3f ms\n", d / 1000, (v - d) / 1000, (e - d) / 1000 }'
printf "  RSS, %-23s %9s MB -> %s MB (held %s)   engine %s MB -> %s MB (held %s)\n" "$IDLE_FLOWS idle flows: v2ray" \
  "$(mb "$R_v2_rss0")" "$(mb "$R_v2_rss_idle")" "$R_v2_held" "$(mb "$R_eng_rss0")" "$(mb "$R_eng_rss_idle")" "$R_eng_held"
printf "  %s rounds of 1000 flows: v2ray fds %s, %s (failed connects %s)\n" "$CHURN_ROUNDS" "$R_v2_fd" "$R_v2_rss_churn" "$R_v2_churn_failed"
printf "  %s rounds of 1000 flows: engine fds %s, %s (failed connects %s)\n" "$CHURN_ROUNDS" "$R_eng_fd" "$R_eng_rss_churn" "$R_eng_churn_failed"

# --- Hysteria 2 beside VLESS over TLS through the tunnel on the same link, then with 2 % random
# packet loss on the server's link (nftables drops at random both ways; this kernel has no netem).
stop_engine
engine_hysteria_up || exit 1
engine_bps() {  # config file; sets BPS
  BPS=0
  start_engine "$1" >&2 || return 1
  read -r BPS _ <<<"$(iperf_run 10.99.0.1 5201 1)"
  BPS=${BPS:-0}
}
profile '{"network": "tcp", "security": "tls", "tlsSettings": {"serverName": "vless.test"}}' 10001 >"$WORK/tls.json"
hy_profile 8443 "$HY_PASSWORD" >"$WORK/hy.json"
engine_bps "$WORK/tls.json"
TLS_BPS=$BPS
engine_bps "$WORK/hy.json"
HY_BPS=$BPS
HY_TTFB=$(ip netns exec "$D" "$PEER" ttfb 10.99.0.1 8080 50)
HY_EPID=$ENGINE_PID
HY_RSS_BEFORE=$(awk '/VmRSS/ {print $2}' "/proc/$HY_EPID/status")
rm -f "$WORK/hold"
mkfifo "$WORK/hold"
ip netns exec "$D" "$PEER" hold 10.99.0.1 8080 1000 <"$WORK/hold" >"$WORK/hyhold.out" 2>&1 &
HOLD=$!
lab_track $HOLD
exec 8>"$WORK/hold"
for _ in $(seq 100); do
  grep -q holding "$WORK/hyhold.out" && break
  sleep 0.1
done
sleep 1
HY_RSS_IDLE=$(awk '/VmRSS/ {print $2}' "/proc/$HY_EPID/status")
HY_HELD=$(grep -c holding "$WORK/hyhold.out")
exec 8>&-
wait $HOLD 2>/dev/null

LOSS=unavailable
if command -v nft >/dev/null && inN nft -f - <<NFT; then
table inet benchloss {
  chain in { type filter hook input priority 0; iifname "$VB" numgen random mod 100 < 2 drop; }
  chain out { type filter hook output priority 0; oifname "$VB" numgen random mod 100 < 2 drop; }
}
NFT
  LOSS=on
  engine_bps "$WORK/tls.json"
  TLS_LOSS_BPS=$BPS
  engine_bps "$WORK/hy.json"
  HY_LOSS_BPS=$BPS
  inN nft delete table inet benchloss
fi
stop_engine

echo "Hysteria 2 beside VLESS over TLS (both through the TUN, same link)"
printf "  VLESS over TLS        %8s Gbit/s\n" "$(gbit "$TLS_BPS")"
printf "  Hysteria 2            %8s Gbit/s  (ratio %s)\n" "$(gbit "$HY_BPS")" \
  "$(awk -v h="$HY_BPS" -v t="$TLS_BPS" 'BEGIN { if (t > 0) printf "%.2f", h / t; else print "n/a" }')"
if [ "$LOSS" = on ]; then
  printf "  VLESS over TLS, 2%% loss %6s Gbit/s\n" "$(gbit "$TLS_LOSS_BPS")"
  printf "  Hysteria 2, 2%% loss    %6s Gbit/s  (ratio %s)\n" "$(gbit "$HY_LOSS_BPS")" \
    "$(awk -v h="$HY_LOSS_BPS" -v t="$TLS_LOSS_BPS" 'BEGIN { if (t > 0) printf "%.2f", h / t; else print "n/a" }')"
else
  echo "  2 % loss rows: nftables is not available"
fi
awk -v a="$HY_TTFB" 'BEGIN { printf "  first byte            %8.3f ms through Hysteria 2\n", a / 1000 }'
printf "  engine RSS            %8.1f MB before, %.1f MB with 1000 idle Hysteria 2 flows (held: %s)\n" \
  "$(awk -v k="$HY_RSS_BEFORE" 'BEGIN { print k / 1024 }')" "$(awk -v k="$HY_RSS_IDLE" 'BEGIN { print k / 1024 }')" "$HY_HELD"
