#!/bin/bash
# Engine benchmark, side by side in one run (as root):
#   throughput through TUN + engine + v2ray VLESS server, through Debian's v2ray as the VLESS
#   client (dokodemo-door inbound) to the same server, and on the direct path;
#   client CPU seconds per GiB; time to first byte; engine resident memory with 1,000 idle flows.
# Usage: bench/engine_bench.sh [build-dir]
set -u
BUILD=${1:-build}
ENGINE=$(realpath "$BUILD/tests/engine_lab/engine_lab_engine")
PEER=$(realpath "$BUILD/tests/engine_lab/engine_lab_peer")
SECONDS_PER_RUN=${BENCH_SECONDS:-5}
. "$(dirname "$0")/../tests/engine_lab/lab_env.sh"

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# Prints "bits_per_second bytes" of the receiving side.
iperf_run() {
  ip netns exec "$D" iperf3 -c "$1" -p "$2" -t "$SECONDS_PER_RUN" -J >"$WORK/iperf.json" 2>&1 || return 1
  local bps bytes
  bps=$(grep -A8 '"sum_received"' "$WORK/iperf.json" | grep '"bits_per_second"' | head -1 | tr -dc '0-9.')
  bytes=$(grep -A8 '"sum_received"' "$WORK/iperf.json" | grep '"bytes"' | head -1 | tr -dc '0-9')
  echo "$bps $bytes"
}
TCK=$(getconf CLK_TCK)
cpu_per_gib() { awk -v t="$1" -v b="$2" -v hz="$TCK" 'BEGIN { if (b > 0) printf "%.2f", (t / hz) / (b / 1073741824); else print "n/a" }'; }
gbit() { awk -v b="$1" 'BEGIN { printf "%.2f", b / 1e9 }'; }

# direct path: no tunnel yet, the desk reaches the servers over its link
read -r DIRECT_BPS _ <<<"$(iperf_run 10.99.0.1 5201)"
DIRECT_TTFB=$(ip netns exec "$D" "$PEER" ttfb 10.99.0.1 8080 50)

# Debian's v2ray as the VLESS client
cat >"$WORK/v2client.json" <<JSON
{"log": {"loglevel": "none"},
 "inbounds": [{"listen": "127.0.0.1", "port": 15201, "protocol": "dokodemo-door",
   "settings": {"address": "10.99.0.1", "port": 5201, "network": "tcp"}}],
 "outbounds": [{"protocol": "vless", "settings": {"vnext": [{"address": "10.77.0.2", "port": 10000,
   "users": [{"id": "$UUID", "encryption": "none"}]}]}}]}
JSON
ip netns exec "$D" v2ray -config "$WORK/v2client.json" >/dev/null 2>&1 &
V2PID=$!
PIDS+=($V2PID)
sleep 1
T0=$(cpu_ticks $V2PID)
read -r V2_BPS V2_BYTES <<<"$(iperf_run 127.0.0.1 15201)"
V2_CPU=$(cpu_per_gib $(($(cpu_ticks $V2PID) - T0)) "$V2_BYTES")
kill $V2PID
wait $V2PID 2>/dev/null

# the engine on the TUN device
profile '{"network": "tcp", "security": "none"}' 10000 >"$WORK/tcp.json"
start_engine "$WORK/tcp.json" || exit 1
EPID=$(pgrep -P "$ENGINE_PID" -x engine_lab_engi || echo "$ENGINE_PID")
[ -r "/proc/$EPID/stat" ] || EPID=$ENGINE_PID
T0=$(cpu_ticks "$EPID")
read -r ENG_BPS ENG_BYTES <<<"$(iperf_run 10.99.0.1 5201)"
ENG_CPU=$(cpu_per_gib $(($(cpu_ticks "$EPID") - T0)) "$ENG_BYTES")
ENG_TTFB=$(ip netns exec "$D" "$PEER" ttfb 10.99.0.1 8080 50)

# 1,000 idle flows
RSS_BEFORE=$(awk '/VmRSS/ {print $2}' "/proc/$EPID/status")
mkfifo "$WORK/hold"
ip netns exec "$D" "$PEER" hold 10.99.0.1 8080 1000 <"$WORK/hold" >"$WORK/hold.out" 2>&1 &
HOLD=$!
PIDS+=($HOLD)
exec 8>"$WORK/hold"
for _ in $(seq 100); do
  grep -q holding "$WORK/hold.out" && break
  sleep 0.1
done
sleep 1
RSS_IDLE=$(awk '/VmRSS/ {print $2}' "/proc/$EPID/status")
HELD=$(grep -c holding "$WORK/hold.out")
exec 8>&-
wait $HOLD 2>/dev/null

echo "engine benchmark (${SECONDS_PER_RUN} s per run, VLESS over TCP to Debian's v2ray server)"
printf "  direct path           %8s Gbit/s\n" "$(gbit "$DIRECT_BPS")"
printf "  v2ray VLESS client    %8s Gbit/s  %s CPU s/GiB\n" "$(gbit "$V2_BPS")" "$V2_CPU"
printf "  engine through TUN    %8s Gbit/s  %s CPU s/GiB\n" "$(gbit "$ENG_BPS")" "$ENG_CPU"
awk -v e="$ENG_BPS" -v v="$V2_BPS" -v d="$DIRECT_BPS" \
  'BEGIN { printf "  ratio engine/v2ray    %8.2f\n  ratio engine/direct   %8.2f\n", e / v, e / d }'
awk -v a="$ENG_TTFB" -v b="$DIRECT_TTFB" \
  'BEGIN { printf "  first byte            %8.3f ms through the tunnel, %.3f ms direct, %.3f ms added\n", a / 1000, b / 1000, (a - b) / 1000 }'
printf "  engine RSS            %8.1f MB before, %.1f MB with 1000 idle flows (held: %s)\n" \
  "$(awk -v k="$RSS_BEFORE" 'BEGIN { print k / 1024 }')" "$(awk -v k="$RSS_IDLE" 'BEGIN { print k / 1024 }')" "$HELD"

# --- Hysteria 2 beside VLESS over TLS through the tunnel on the same link, then with 2 % random
# packet loss on the server's link (nftables drops at random both ways; this kernel has no netem).
stop_engine
. "$(dirname "$0")/../tests/engine_lab/hysteria_env.sh"
engine_bps() {  # config file; sets BPS
  BPS=0
  start_engine "$1" >&2 || return 1
  read -r BPS _ <<<"$(iperf_run 10.99.0.1 5201)"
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
PIDS+=($HOLD)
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
