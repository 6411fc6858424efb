#!/bin/bash
# A hostile Hysteria 2 server must neither pin the engine's memory nor stall the tunnel. Three
# bursts of uploads, each reset by its applications once stuck: to a server that takes them,
# never reads them, ignores STOP_SENDING and keeps the connection alive; to the same server
# resetting its side only 30 s later; to a server stopped (SIGSTOP) while the uploads run. After
# the resets the engine's descriptors and RSS come back near their baseline; new flows are served
# while a burst is stuck and after it. The figures (RSS, descriptors, seconds) are printed.
set -u
ENGINE=$1
PEER=$2
. "$(dirname "$0")/../lab/lib/engine.sh"
. "$LAB_LIB/hysteria.sh"
hysteria_build
lab_cert "$WORK/ca" hy.test || exit 1
CERT=("$WORK/ca/hy.test.crt" "$WORK/ca/hy.test.key")
hysteria_start "$N" 10.77.0.2 8446 "${CERT[@]}" "$HY_PASSWORD" "" -ignore-stop-sending -keep-alive -log-window || exit 1
# Stopped in the middle of a burst: its idle timeout (and the profile's) outlasts the stop, so
# only the engine itself can free what the reset flows held.
hysteria_start "$N" 10.77.0.2 8447 "${CERT[@]}" "$HY_PASSWORD" "" -idle-timeout 120s || exit 1
STOPPED=$LAB_BG_PID
lab_bg "$N" "$WORK/sink.log" "$PEER" sink 10.99.0.1 7070
lab_wait_port "$N" 10.99.0.1 7070 || exit 1
# Small socket buffers on the application's side of the engine: an upload the engine no longer
# takes stalls after a few MB, with the engine's uplink waiting for room on its stream, instead
# of vanishing into buffers of up to 32 MB on either side.
inD sysctl -qw net.ipv4.tcp_rmem="4096 131072 1048576" net.ipv4.tcp_wmem="4096 16384 1048576" || exit 1

FD_MARGIN=10   # descriptors over the baseline once the burst is gone
RSS_MARGIN=64  # MB of RSS over the baseline once the burst is gone
SETTLE=60      # seconds the engine gets to come back (the aim is 15)

# The burst: FLOWS connections at once, each sending until BYTES went out or its send made no
# progress for 3 s; "flowing" once every flow sent 512 KiB (or ended), "stuck: N stalled, ..."
# once none sends any more. A line on stdin then closes every flow with a reset, and it says
# "reset".
cat >"$WORK/uploads.py" <<'PY'
import selectors, socket, struct, sys, time
host, port, count, total = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
sel = selectors.DefaultSelector()
chunk = memoryview(b"u" * 65536)
flows = []
for _ in range(count):
    s = socket.socket()
    s.setblocking(False)
    s.connect_ex((host, port))
    f = {"sock": s, "sent": 0, "last": time.monotonic(), "end": None}
    flows.append(f)
    sel.register(s, selectors.EVENT_WRITE, f)
live, flowing = count, False
def end(f, why):
    global live
    f["end"] = why
    sel.unregister(f["sock"])
    live -= 1
while live:
    for key, _ in sel.select(0.2):
        f = key.data
        try:
            n = f["sock"].send(chunk[:min(len(chunk), total - f["sent"])])
        except BlockingIOError:
            continue
        except OSError:
            end(f, "failed")
            continue
        f["sent"] += n
        f["last"] = time.monotonic()
        if f["sent"] >= total:
            end(f, "sent")
    now = time.monotonic()
    for f in flows:
        if f["end"] is None and now - f["last"] > 3:
            end(f, "stalled")
    if not flowing and all(f["end"] or f["sent"] >= 512 * 1024 for f in flows):
        print("flowing", flush=True)
        flowing = True
ends = {w: sum(f["end"] == w for f in flows) for w in ("stalled", "sent", "failed")}
print("stuck: %d stalled, %d sent all, %d failed; %d MB sent" %
      (ends["stalled"], ends["sent"], ends["failed"], sum(f["sent"] for f in flows) >> 20), flush=True)
sys.stdin.readline()
for f in flows:
    f["sock"].setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    f["sock"].close()
print("reset", flush=True)
PY

rss() { awk '/^VmRSS/ {print int($2 / 1024)}' "/proc/$ENGINE_PID/status"; }  # MB
peak() { awk '/^VmHWM/ {print int($2 / 1024)}' "/proc/$ENGINE_PID/status"; }
fds() { ls "/proc/$ENGINE_PID/fd" | wc -l; }
hello() { [ "$(inD curl -sS --max-time "${1:-10}" http://10.99.0.1:8080/hello)" = hello ]; }
hellos() {  # COUNT flows at once, each answered within 10 s
  local i ok=0 pids=()
  for ((i = 0; i < $1; i++)); do
    hello &
    pids+=($!)
  done
  for i in "${pids[@]}"; do wait "$i" && ok=$((ok + 1)); done
  echo "$ok of $1 answered"
  [ "$ok" -eq "$1" ]
}
said() { lab_wait 120 grep -q "$1" "$2" || { cat "$2"; false; }; }  # pattern, file
since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN {printf "%.1f", b - a}'; }
back() { [ -n "$1" ] || { echo "not back within $SETTLE s; $2"; tail -n3 "$WORK/engine.out"; false; }; }  # seconds, figures

# settle: polls the engine after the resets until its descriptors and its RSS are back within
# their margins, for SETTLE s at most; FDS_S and RSS_S are the seconds they took (empty: not
# back), FDS and RSS the last figures.
settle() {
  local t0=$EPOCHREALTIME now
  FDS_S= RSS_S=
  while engine_alive >/dev/null; do
    FDS=$(fds) RSS=$(rss) now=$(since "$t0")
    [ -z "$FDS_S" ] && [ "$FDS" -le $((BASE_FDS + FD_MARGIN)) ] && FDS_S=$now
    [ -z "$RSS_S" ] && [ "$RSS" -le $((BASE_RSS + RSS_MARGIN)) ] && RSS_S=$now
    [ -n "$FDS_S" ] && [ -n "$RSS_S" ] && return
    # A sanitized engine keeps freed memory in quarantine: only its descriptors are waited for.
    [ -n "$FDS_S" ] && [ -n "${ZARNIK_SANITIZED:-}" ] && return
    [ "${now%.*}" -ge "$SETTLE" ] && return
    sleep 0.5
  done
}

# burst NAME SERVER DEST FLOWS HOW: one engine on the server at port SERVER, a burst of uploads
# (of up to 32 MB) to DEST (10.99.0.1) stuck and reset. HOW "served": every upload stalls, the
# server's connection window is spent, and new flows must be served meanwhile; "stopped": the
# server is stopped (SIGSTOP) while the uploads run and goes on after the resets.
burst() {
  local name=$1 server=$2 dest=$3 flows=$4 how=$5 out app spent
  out=$WORK/uploads-$dest.out
  hy_profile "$server" "$HY_PASSWORD" >"$WORK/hy-$server.json"
  [ "$how" = stopped ] && sed -i 's/"down": "1 gbps"/"down": "1 gbps", "maxIdleTimeout": 120/' "$WORK/hy-$server.json"
  check "$name: engine starts" start_engine "$WORK/hy-$server.json"
  grep -q '^ready' "$WORK/engine.out" || return
  check "  a first flow is served" hello
  BASE_FDS=$(fds) BASE_RSS=$(rss)
  spent=$(grep -c 'window spent' "$WORK/hysteria-$server.log")
  rm -f "$WORK/app-ctl"
  mkfifo "$WORK/app-ctl"
  exec 8<>"$WORK/app-ctl"
  inD python3 "$WORK/uploads.py" 10.99.0.1 "$dest" "$flows" $((32 << 20)) <"$WORK/app-ctl" >"$out" 2>&1 &
  app=$!
  if [ "$how" = stopped ]; then
    check "  $flows uploads run" said flowing "$out"
    kill -STOP "$STOPPED"
    check "  $flows uploads get stuck" said 'stuck:' "$out"
  else
    check "  $flows uploads stall" said "stuck: $flows stalled" "$out"
    check "  the server's connection window is spent" \
      lab_wait 120 bash -c "[ \$(grep -c 'window spent' $WORK/hysteria-$server.log) -gt $spent ]"
  fi
  local stuck_fds stuck_rss
  stuck_fds=$(fds) stuck_rss=$(rss)
  [ "$how" = served ] && check "  new flows are served while they are stuck" hellos 3
  echo reset >&8
  check "  the applications reset them" said '^reset' "$out"
  LATE_BEFORE=$(grep -c 'reset late' "$WORK/hysteria-$server.log")  # none may have come yet
  settle
  local rss_end="back in ${RSS_S:-more than $SETTLE} s"
  [ -n "${ZARNIK_SANITIZED:-}" ] && rss_end="not waited for: sanitized"
  echo "  figures ($name): RSS baseline $BASE_RSS MB, stuck $stuck_rss MB, peak $(peak) MB, after $RSS MB" \
    "($rss_end); descriptors baseline $BASE_FDS, stuck $stuck_fds, after $FDS" \
    "(back in ${FDS_S:-more than $SETTLE} s); $(grep stuck: "$out")"
  check "  the engine's descriptors come back to at most $FD_MARGIN over the baseline" \
    back "$FDS_S" "$FDS descriptors, baseline $BASE_FDS"
  if [ -z "${ZARNIK_SANITIZED:-}" ]; then
    check "  the engine's RSS comes back to at most $RSS_MARGIN MB over the baseline" \
      back "$RSS_S" "$RSS MB, baseline $BASE_RSS MB"
  else
    echo "SKIP   the RSS bound: the sanitizers keep freed memory in quarantine"
  fi
  [ "$how" = stopped ] && kill -CONT "$STOPPED"
  check "  a new flow is served after the burst" hello 30
  wait "$app"
  exec 8>&-
}

burst "a server that never reads and ignores STOP_SENDING" 8446 9010 100 served
# The server resets its side late (after 30 s): the streams end then by themselves, which the
# engine must take too, and what it freed must not stay resident.
burst "a server that answers a reset late" 8446 9011 100 served
# Every stream the server held ended: reset by it, or gone with its connection.
late() { [ "$(grep -cE '(reset late|never reset)' "$WORK/hysteria-8446.log")" -eq "$(grep -c ':9011 unread' "$WORK/hysteria-8446.log")" ]; }
check "  the applications reset before the server's late resets" [ "$LATE_BEFORE" -eq 0 ]
check "  every stream the server held ends (its late reset, or its connection closed)" lab_wait 60 late
check "  a new flow is served after them" hello 30
burst "a server stopped while the uploads run" 8447 7070 150 stopped
stop_engine
checks_done "hysteria hostile lab"
