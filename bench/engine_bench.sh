#!/bin/bash
# Engine benchmark, side by side in one run (as root): the link's ceiling (iperf3 straight over the
# veth), Debian's v2ray as the VLESS client (dokodemo-door inbounds) and the engine on its TUN
# device, the last two against the same v2ray VLESS server:
#   throughput (also as a fraction of the ceiling) and client CPU seconds per GiB at 1, 4 and 16
#   parallel flows;
#   short flows per second (64 clients, a new connection for each 1 KiB request and answer);
#   time to first byte, added to the direct path's;
#   resident memory with 10,000 idle flows;
#   descriptors and memory before and after 100 rounds of 1,000 flows opened and closed;
#   then Hysteria 2 beside VLESS over TLS through the TUN on the same link, clean and with 2 %
#   random packet loss, its first byte and its memory with 1,000 idle flows.
# Every table prints the load average of its rows and the CPU of each engine thread in its last
# round; throughput rows also give context switches per GiB.
# Each figure is the median of BENCH_ROUNDS rounds (3; 1 for a quick look), the three clients
# taking turns within a round so that a busy machine weighs on all of them alike; the churn row
# is one run of many rounds already. Each row prints its goal and whether this run met it.
# Usage: bench/engine_bench.sh [--beside-load N] [build-dir]
#   --beside-load N: N busy loops run beside every row, as a machine busy with other work.
#   BENCH_SECONDS: seconds per run (5); BENCH_ROUNDS: rounds (3); BENCH_IDLE_FLOWS (10000);
#   BENCH_CHURN_ROUNDS (100); BENCH_PERF=FILE: one more 16-flow engine run, not counted, under
#   `perf record` into FILE.
set -u
BESIDE_LOAD=0
while [ $# -gt 0 ]; do
  case $1 in
    --beside-load) BESIDE_LOAD=${2:-}; shift 2 || shift ;;
    --beside-load=*) BESIDE_LOAD=${1#*=}; shift ;;
    --) shift; break ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
[[ "$BESIDE_LOAD" =~ ^[0-9]+$ ]] && [ "$BESIDE_LOAD" -le 1024 ] ||
  { echo "--beside-load takes a number of busy loops (0 to 1024)" >&2; exit 2; }
BUILD=${1:-build}
ENGINE=$(realpath "$BUILD/tests/engine_lab/engine_lab_engine")
PEER=$(realpath "$BUILD/tests/engine_lab/engine_lab_peer")
SECONDS_PER_RUN=${BENCH_SECONDS:-5}
ROUNDS=${BENCH_ROUNDS:-3}
IDLE_FLOWS=${BENCH_IDLE_FLOWS:-10000}
CHURN_ROUNDS=${BENCH_CHURN_ROUNDS:-100}
PERF_OUT=${BENCH_PERF:+$(realpath -m "$BENCH_PERF")}
# Every idle flow costs the client two descriptors and the servers one each.
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"
# Both clients relay the same number of idle flows: as many as the descriptor limit allows both.
if [ $((2 * IDLE_FLOWS + 200)) -gt "$(ulimit -n)" ]; then
  IDLE_FLOWS=$((($(ulimit -n) - 200) / 2))
  echo "the descriptor limit ($(ulimit -n)) allows $IDLE_FLOWS idle flows a client"
fi
. "$(dirname "$0")/../tests/lab/lib/engine.sh"
# A hundred thousand closed connections leave as many TIME_WAIT entries on the desk's side.
inD sysctl -qw net.ipv4.tcp_tw_reuse=1 net.ipv4.ip_local_port_range="1024 65000"
lab_bg "$N" /dev/null "$PEER" sink 10.99.0.1 9090
# The link's own end: iperf3 and HTTP on the server's veth address, which the desk reaches by the
# link's connected route also while the engine holds the default routes.
lab_bg "$N" /dev/null iperf3 -s -B 10.77.0.2 -p 5201
lab_bg "$N" /dev/null "$PEER" server 10.77.0.2 8080

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# Every thread's id, name and CPU ticks (the name is one word: the engine's threads are named so).
thread_ticks() { for t in /proc/"$1"/task/*; do
  printf '%s %s %s\n' "${t##*/}" "$(tr -d ' ' <"$t/comm")" "$(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "$t/stat")"
done 2>/dev/null; }
# Context switches of all threads, voluntary and not.
switches() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/ctxt_switches/ { s += $2 } END { print s + 0 }'; }
loadavg() { cut -d' ' -f1-3 /proc/loadavg; }
rss_kb() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }
fd_count() { ls "/proc/$1/fd" | wc -l; }
TCK=$(getconf CLK_TCK)
gbit() { awk -v b="$1" 'BEGIN { printf "%.2f", b / 1e9 }'; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
listening() { inN ss -Hltn "src $1 and sport = :$2" | grep -q .; }  # address port
# The busy loops, ended with the lab.
for ((i = 0; i < BESIDE_LOAD; i++)); do
  bash -c 'while :; do :; done' &
  lab_track $!
done
LOAD_START=$(loadavg)
for _ in $(seq 50); do
  listening 10.77.0.2 5201 && listening 10.77.0.2 8080 && listening 10.99.0.1 5201 && break
  sleep 0.1
done

# --- results: VAL[key] holds one figure per round that worked; a round that did not leaves its
# reason in FAILURES (printed under the tables) and counts in FAILED[key].
declare -A VAL FAILED NAME=([ceil]="veth ceiling" [v2]=v2ray [eng]=engine [dir]="direct path"
  [tls]="VLESS over TLS" [hy]="Hysteria 2" [tlsloss]="VLESS over TLS, 2 % loss" [hyloss]="Hysteria 2, 2 % loss"
  [tlsdown]="VLESS over TLS, download" [hydown]="Hysteria 2, download")
FAILURES=()
R=0
keep() { VAL[$1]+="$2 "; }  # key figure
note() {  # key what message
  FAILED[$1]=$((${FAILED[$1]:-0} + 1))
  FAILURES+=("$2, round $R: $3")
}
median() {  # key; prints nothing when no round worked
  [ -n "$1" ] || return 0
  printf '%s\n' ${VAL[$1]:-} | sort -g | awk '{ a[NR] = $1 } END {
    if (NR) printf "%.6g", NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}
# A cell: the median formatted by the named function, "failed" when no round worked, and a "*"
# when some did not.
cell() {  # key formatter
  local m
  m=$(median "$1")
  if [ -z "$m" ]; then printf failed; else printf %s "$("$2" "$m")"; fi
  [ -n "${FAILED[$1]:-}" ] && printf '*'
  return 0
}
f2() { printf %.2f "$1"; }
ms() { awk -v u="$1" 'BEGIN { printf "%.3f", u / 1000 }'; }
int() { printf %.0f "$1"; }
with_ceiling() {  # key ceiling-key: Gbit/s and its fraction of the ceiling
  local m c
  m=$(median "$1") c=$(median "$2")
  cell "$1" gbit
  [ -n "$m" ] && [ -n "$c" ] && awk -v m="$m" -v c="$c" 'BEGIN { printf " (%.2f)", m / c }'
  return 0
}
ratio() {  # key key: median of the first over median of the second
  awk -v a="$(median "$1")" -v b="$(median "$2")" 'BEGIN { if (a != "" && b > 0) printf "%.2f", a / b; else printf "n/a" }'
}
# Prints met, missed or n/a for an awk condition on a, b and c, the medians of up to three keys.
verdict() {  # condition key-a key-b [key-c]
  awk -v a="$(median "$2")" -v b="$(median "$3")" -v c="$(median "${4:-}")" -v n=$(($# - 1)) "BEGIN {
    if (a == \"\" || b == \"\" || (n > 2 && c == \"\")) print \"n/a\"; else print ($1) ? \"met\" : \"missed\" }"
}
row() { printf "  %-32s %-13s %-15s %-15s %-7s %-36s %s\n" "$@"; }
print_failures() {
  [ ${#FAILURES[@]} -gt 0 ] || return 0
  echo "  * runs that failed (the figure is the median of the others):"
  printf '    %s\n' "${FAILURES[@]}"
  FAILURES=()
}

# iperf3 from the desk (with -R the server sends); sets IPERF_BPS and IPERF_BYTES of the
# receiving side, or IPERF_ERR.
iperf_run() {  # host port parallel [-R]
  local out=$WORK/iperf.json rc
  IPERF_BPS='' IPERF_BYTES='' IPERF_ERR=''
  timeout $((SECONDS_PER_RUN + 30)) ip netns exec "$D" iperf3 -c "$1" -p "$2" -P "$3" -t "$SECONDS_PER_RUN" -J \
    ${4:+"$4"} >"$out" 2>&1
  rc=$?
  IPERF_ERR=$(sed -n 's/^[[:space:]]*"error":[[:space:]]*"\(.*\)",\{0,1\}$/\1/p' "$out" | head -1)
  [ $rc -eq 124 ] && IPERF_ERR="iperf3 did not finish within $((SECONDS_PER_RUN + 30)) s${IPERF_ERR:+ ($IPERF_ERR)}"
  [ -z "$IPERF_ERR" ] && [ $rc -ne 0 ] && IPERF_ERR="iperf3 exited with $rc: $(tail -1 "$out")"
  [ -n "$IPERF_ERR" ] && return 1
  IPERF_BPS=$(grep -A8 '"sum_received"' "$out" | grep '"bits_per_second"' | head -1 | tr -dc '0-9.')
  IPERF_BYTES=$(grep -A8 '"sum_received"' "$out" | grep '"bytes"' | head -1 | tr -dc '0-9')
  [ "${IPERF_BYTES:-0}" -gt 0 ] && return 0
  IPERF_ERR="iperf3 received no bytes"
  return 1
}
# One throughput run; keeps <key>,bps and, with a client process, its CPU seconds and context
# switches per GiB, and its threads' CPU in THREADS[<key>] (percent of one core; the last round's).
declare -A THREADS
throughput() {  # key (name,flows) client-pid-or-empty host port flows [-R]
  local t0 c0 ts0 start
  if [ -n "$2" ]; then
    t0=$(cpu_ticks "$2") c0=$(switches "$2") ts0=$(thread_ticks "$2")
    start=$(date +%s%N)
  fi
  if iperf_run "$3" "$4" "$5" "${6:-}"; then
    keep "$1,bps" "$IPERF_BPS"
    if [ -n "$2" ]; then
      keep "$1,cpu" "$(awk -v t=$(($(cpu_ticks "$2") - t0)) -v b="$IPERF_BYTES" -v hz="$TCK" \
        'BEGIN { printf "%.3f", (t / hz) / (b / 1073741824) }')"
      keep "$1,csw" "$(awk -v n=$(($(switches "$2") - c0)) -v b="$IPERF_BYTES" 'BEGIN { printf "%.0f", n / (b / 1073741824) }')"
      THREADS[$1]=$(awk -v hz="$TCK" -v ns=$(($(date +%s%N) - start)) 'NR == FNR { t0[$1] = $3; next }
        { d = $3 - t0[$1]; if (d > 0) printf "%s %.0f %%, ", $2, 100 * (d / hz) / (ns / 1e9) }' \
        <(printf '%s\n' "$ts0") <(thread_ticks "$2") | sed 's/, $//')
    fi
  else
    note "$1,bps" "${NAME[${1%%,*}]}, $5 flow(s)" "$IPERF_ERR"
    [ -n "$2" ] && FAILED[$1,cpu]=1 FAILED[$1,csw]=1
  fi
  return 0
}
# The threads' CPU of the given keys' last rounds.
print_threads() {  # key...
  local k
  echo "  CPU of the engine's threads in the last round (percent of one core):"
  for k in "$@"; do [ -n "${THREADS[$k]:-}" ] && printf '    %-30s %s\n' "${NAME[${k%%,*}]}, ${k#*,} flow(s)" "${THREADS[$k]}"; done
  return 0
}
# Mean time to first byte over 50 requests, in microseconds; keeps <key>,ttfb and leaves it in
# TTFB (empty when a request got no answer).
first_byte() {  # key host port
  TTFB=$(ip netns exec "$D" "$PEER" ttfb "$2" "$3" 50)
  if [ -n "$TTFB" ]; then keep "$1,ttfb" "$TTFB"; else note "$1,ttfb" "${NAME[$1]}, first byte" "a request got no answer"; fi
}
short_flows() {  # key host port
  local rate failed
  read -r rate failed <<<"$(ip netns exec "$D" "$PEER" short "$2" "$3" 64 "$SECONDS_PER_RUN")"
  if [ -n "$rate" ]; then
    keep "$1,short" "$rate"
    keep "$1,short_failed" "$failed"
  else
    note "$1,short" "${NAME[$1]}, short flows" "the client printed nothing"
  fi
}
# Holds idle flows through a client and keeps its RSS before and with them (KiB), and how many of
# them reached the server (its established connections on the server's port).
idle() {  # key pid host port flows server-port
  local hold
  keep "$1,rss0" "$(rss_kb "$2")"
  rm -f "$WORK/hold" "$WORK/hold.out"
  mkfifo "$WORK/hold"
  ip netns exec "$D" "$PEER" hold "$3" "$4" "$5" <"$WORK/hold" >"$WORK/hold.out" 2>&1 &
  hold=$!
  lab_track $hold
  exec 8>"$WORK/hold"
  for _ in $(seq 600); do
    grep -q -e holding -e failed "$WORK/hold.out" && break
    sleep 0.1
  done
  # The client may still be accepting and dialing after the desk's connects are done: read its
  # memory once its descriptors stop growing.
  local fds=-1 now
  for _ in $(seq 60); do
    sleep 0.5
    now=$(fd_count "$2")
    [ "$now" = "$fds" ] && break
    fds=$now
  done
  keep "$1,fds_idle" "$now"
  keep "$1,rss_idle" "$(rss_kb "$2")"
  keep "$1,relayed" "$(inN ss -Htn state established "( sport = :$6 )" | wc -l)"
  grep -q holding "$WORK/hold.out" || note "$1,rss_idle" "${NAME[$1]}, $5 idle flows" "$(tail -1 "$WORK/hold.out")"
  exec 8>&-
  wait $hold 2>/dev/null
  sleep 2
}
# Opens and closes flows round after round. A flow whose other side says nothing after the close
# lingers for the client's one-sided limit (5 s by default, for v2ray and the engine alike), so the
# descriptors are read once they are back where they were, or after 20 s.
churn() {  # key pid host port
  local fd0 rss0 failed waited=0
  fd0=$(fd_count "$2")
  rss0=$(rss_kb "$2")
  failed=$(ip netns exec "$D" "$PEER" churn "$3" "$4" "$CHURN_ROUNDS" 1000)
  while [ "$(fd_count "$2")" -gt "$fd0" ] && [ $waited -lt 40 ]; do
    sleep 0.5
    waited=$((waited + 1))
  done
  printf "  %-26s fds %s -> %s (after %s s), RSS %s -> %s MB, failed connects %s\n" "${NAME[$1]}" "$fd0" \
    "$(fd_count "$2")" "$((waited / 2))" "$(mb "$rss0")" "$(mb "$(rss_kb "$2")")" "${failed:-?}"
}

# --- the clients: v2ray (to the server over the link) and the engine (the TUN's routes) side by
# side; each run measures one of them while the other idles.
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
profile '{"network": "tcp", "security": "none"}' 10000 >"$WORK/tcp.json"
start_engine "$WORK/tcp.json" || exit 1
EPID=$(pgrep -P "$ENGINE_PID" -x engine_lab_engi || echo "$ENGINE_PID")
[ -r "/proc/$EPID/stat" ] || EPID=$ENGINE_PID
LOOPS=$(grep -lx zarnik-loop /proc/"$EPID"/task/*/comm 2>/dev/null | wc -l)

for ((R = 1; R <= ROUNDS; R++)); do
  for p in 1 4 16; do
    throughput "ceil,$p" "" 10.77.0.2 5201 "$p"
    throughput "v2,$p" "$V2PID" 127.0.0.1 15201 "$p"
    throughput "eng,$p" "$EPID" 10.99.0.1 5201 "$p"
  done
  short_flows v2 127.0.0.1 18080
  short_flows eng 10.99.0.1 8080
  # What a client adds to the direct path's first byte, from this round's own direct figure.
  first_byte dir 10.77.0.2 8080
  direct=$TTFB
  for k in "v2 127.0.0.1 18080" "eng 10.99.0.1 8080"; do
    read -r key host port <<<"$k"
    first_byte "$key" "$host" "$port"
    [ -n "$direct" ] && [ -n "$TTFB" ] && keep "$key,added" $((TTFB - direct))
  done
done

if [ -n "$PERF_OUT" ]; then
  R=profile
  perf record --call-graph dwarf,8192 -F 499 -p "$EPID" -o "$PERF_OUT" -- sleep "$SECONDS_PER_RUN" \
    >"$WORK/perf.log" 2>&1 &
  perf=$!
  iperf_run 10.99.0.1 5201 16 || note profile "engine under perf, 16 flows" "$IPERF_ERR"
  wait $perf || note profile "perf record" "$(tail -1 "$WORK/perf.log")"
fi
for ((R = 1; R <= ROUNDS; R++)); do
  idle v2 "$V2PID" 127.0.0.1 19090 "$IDLE_FLOWS" 9090
  idle eng "$EPID" 10.99.0.1 9090 "$IDLE_FLOWS" 9090
done

sum() { printf '%s\n' ${VAL[$1]:-} | awk '{ s += $1 } END { print s + 0 }'; }
rss_cells() {  # key: median RSS before -> with the idle flows held, MB
  printf "%s -> %s" "$(cell "$1,rss0" mbf)" "$(cell "$1,rss_idle" mbf)"
}
mbf() { mb "$1"; }
echo "engine benchmark: VLESS over TCP to Debian's v2ray server, ${SECONDS_PER_RUN} s per run, median of $ROUNDS round(s);" \
  "engine loops: $LOOPS"
echo "  load average: $LOAD_START at the start, $(loadavg) now; $BESIDE_LOAD busy loop(s) beside; $(nproc) cores"
row "" "veth ceiling" "v2ray" "engine" "eng/v2" "goal" ""
# The share of the ceiling asked of 4 and 16 flows: 0.9 on a quiet machine, 0.7 beside load.
SHARE=0.9
[ "$BESIDE_LOAD" -gt 0 ] && SHARE=0.7
for p in 1 4 16; do
  goal=">= v2ray" cond="a >= b"
  [ "$p" -gt 1 ] && goal=">= v2ray, >= $SHARE x ceiling" cond="a >= b && a >= $SHARE * c"
  row "Gbit/s (of ceiling), $p flow(s)" "$(cell "ceil,$p,bps" gbit)" "$(with_ceiling "v2,$p,bps" "ceil,$p,bps")" \
    "$(with_ceiling "eng,$p,bps" "ceil,$p,bps")" "$(ratio "eng,$p,bps" "v2,$p,bps")" "$goal" \
    "$(verdict "$cond" "eng,$p,bps" "v2,$p,bps" "ceil,$p,bps")"
done
for p in 1 4 16; do
  row "CPU s/GiB, $p flow(s)" "" "$(cell "v2,$p,cpu" f2)" "$(cell "eng,$p,cpu" f2)" "$(ratio "eng,$p,cpu" "v2,$p,cpu")" \
    "<= 0.8 x v2ray" "$(verdict "a <= 0.8 * b" "eng,$p,cpu" "v2,$p,cpu")"
done
for p in 1 4 16; do
  row "context switches/GiB, $p flow(s)" "" "$(cell "v2,$p,csw" int)" "$(cell "eng,$p,csw" int)" \
    "$(ratio "eng,$p,csw" "v2,$p,csw")" "" ""
done
row "short flows per second" "" "$(cell v2,short int)" "$(cell eng,short int)" "$(ratio eng,short v2,short)" ">= v2ray" \
  "$(verdict "a >= b" eng,short v2,short)"
row "first byte added, ms" "$(cell dir,ttfb ms) direct" "$(cell v2,added ms)" "$(cell eng,added ms)" "" "<= v2ray + 0.5 ms" \
  "$(verdict "a <= b + 500" eng,added v2,added)"
row "RSS MB, $IDLE_FLOWS idle flows" "" "$(rss_cells v2)" "$(rss_cells eng)" "" "<= 80 MB with the flows held" \
  "$(verdict "a <= 80 * 1024" eng,rss_idle eng,rss_idle)"
echo "  descriptors with the $IDLE_FLOWS flows held (two a flow): v2ray $(cell v2,fds_idle int), engine $(cell eng,fds_idle int)"
echo "  of them relayed to the server: v2ray $(cell v2,relayed int), engine $(cell eng,relayed int)"
[ "$(ulimit -n)" -lt $((2 * IDLE_FLOWS + 100)) ] &&
  echo "  the descriptor limit ($(ulimit -n)) is below what $IDLE_FLOWS relayed flows need: the clients relay fewer"
echo "  short flows that failed, all rounds: v2ray $(sum v2,short_failed), engine $(sum eng,short_failed)"
print_failures
echo "  $CHURN_ROUNDS rounds of 1000 flows opened and closed:"
churn v2 "$V2PID" 127.0.0.1 19090
churn eng "$EPID" 10.99.0.1 9090
print_threads eng,1 eng,4 eng,16
[ -n "$PERF_OUT" ] && echo "  profile of one more 16-flow engine run: perf report -i $PERF_OUT"

# --- Hysteria 2 beside VLESS over TLS through the tunnel on the same link, then with 2 % random
# packet loss (nftables; this kernel has no netem).
stop_engine
kill "$V2PID"
wait "$V2PID" 2>/dev/null
engine_hysteria_up || exit 1
HY_LOAD_START=$(loadavg)
profile '{"network": "tcp", "security": "tls", "tlsSettings": {"serverName": "vless.test"}}' 10001 >"$WORK/tls.json"
hy_profile 8443 "$HY_PASSWORD" >"$WORK/hy.json"
# Each run starts its own engine; keeps <key>,1,bps and <key>,1,cpu. Fails when the engine did
# not start.
engine_run() {  # key config [-R]
  if ! start_engine "$2" >"$WORK/start.out" 2>&1; then
    note "$1,1,bps" "${NAME[$1]}" "the engine did not start: $(tail -1 "$WORK/start.out")"
    FAILED[$1,1,cpu]=1
    stop_engine
    return 1
  fi
  throughput "$1,1" "$ENGINE_PID" 10.99.0.1 5201 1 "${3:-}"
}
# The link drops 2 % of packets on arrival at either end (lab_lossy_link).
for ((R = 1; R <= ROUNDS; R++)); do
  first_byte dir 10.77.0.2 8080
  direct=$TTFB
  for k in "tls $WORK/tls.json" "hy $WORK/hy.json"; do
    read -r key config <<<"$k"
    engine_run "$key" "$config" || continue
    # The same engine downloading: the server sends, the engine mostly acknowledges.
    throughput "${key}down,1" "$ENGINE_PID" 10.99.0.1 5201 1 -R
    first_byte "$key" 10.99.0.1 8080
    [ -n "$direct" ] && [ -n "$TTFB" ] && keep "$key,added" $((TTFB - direct))
    [ "$key" = hy ] && idle hy "$ENGINE_PID" 10.99.0.1 8080 1000 8080
  done
done
LOSS=unavailable
if command -v nft >/dev/null && lab_lossy_link add 2 benchloss; then
  LOSS=on
  for ((R = 1; R <= ROUNDS; R++)); do
    engine_run tlsloss "$WORK/tls.json"
    engine_run hyloss "$WORK/hy.json"
  done
  lab_lossy_link delete 2 benchloss
fi
stop_engine

echo "Hysteria 2 beside VLESS over TLS: one flow through the TUN on the same link, median of $ROUNDS round(s)"
echo "  load average: $HY_LOAD_START at the start, $(loadavg) now; $BESIDE_LOAD busy loop(s) beside"
row "" "veth ceiling" "VLESS over TLS" "Hysteria 2" "hy/tls" "goal" ""
row "Gbit/s (of ceiling), clean" "$(cell ceil,1,bps gbit)" "$(with_ceiling tls,1,bps ceil,1,bps)" \
  "$(with_ceiling hy,1,bps ceil,1,bps)" "$(ratio hy,1,bps tls,1,bps)" ">= 0.7 x VLESS over TLS" \
  "$(verdict "a >= 0.7 * b" hy,1,bps tls,1,bps)"
row "Gbit/s download (iperf3 -R), clean" "" "$(with_ceiling tlsdown,1,bps ceil,1,bps)" \
  "$(with_ceiling hydown,1,bps ceil,1,bps)" "$(ratio hydown,1,bps tlsdown,1,bps)" "" ""
if [ "$LOSS" = on ]; then
  row "Gbit/s (of ceiling), 2 % loss" "" "$(with_ceiling tlsloss,1,bps ceil,1,bps)" \
    "$(with_ceiling hyloss,1,bps ceil,1,bps)" "$(ratio hyloss,1,bps tlsloss,1,bps)" ">= VLESS over TLS, same loss" \
    "$(verdict "a >= b" hyloss,1,bps tlsloss,1,bps)"
else
  echo "  2 % loss rows: nftables is not available"
fi
row "CPU s/GiB, clean" "" "$(cell tls,1,cpu f2)" "$(cell hy,1,cpu f2)" "$(ratio hy,1,cpu tls,1,cpu)" "" ""
[ "$LOSS" = on ] && row "CPU s/GiB, 2 % loss" "" "$(cell tlsloss,1,cpu f2)" "$(cell hyloss,1,cpu f2)" \
  "$(ratio hyloss,1,cpu tlsloss,1,cpu)" "" ""
row "first byte added, ms" "$(cell dir,ttfb ms) direct" "$(cell tls,added ms)" "$(cell hy,added ms)" "" "" ""
row "context switches/GiB, clean" "" "$(cell tls,1,csw int)" "$(cell hy,1,csw int)" "$(ratio hy,1,csw tls,1,csw)" "" ""
row "RSS MB, 1000 idle flows" "" "" "$(rss_cells hy)" "" "" ""
print_threads tls,1 hy,1 tlsdown,1 hydown,1 tlsloss,1 hyloss,1
print_failures
