#!/bin/bash
# Hysteria 2 flows that fail, seen from the application in the desk namespace: a stream reset by
# the server, a connection closed, malformed answers and a server killed must each end the
# application's connection with a reset (ECONNRESET), never with a clean end; after a malformed
# answer the next flow gets a new connection at once.
set -u
ENGINE=$1
PEER=$2
. "$(dirname "$0")/../lab/lib/engine.sh"
engine_hysteria_up || exit 1
hysteria_start "$N" 10.77.0.2 8445 "$WORK/ca/hy.test.crt" "$WORK/ca/hy.test.key" "$HY_PASSWORD" || exit 1
DOOMED=$LAB_BG_PID

# The application: one TCP connection, its end as "eof BYTES" or "reset BYTES". PATH "-" sends a
# few bytes instead of a request; "idle" sends half a request, and once the connection ended
# tries to send 1 MB ("send refused" or "send taken").
cat >"$WORK/app.py" <<'PY'
import socket, sys
host, port, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
s = socket.create_connection((host, port), timeout=60)
if path == "-":
    s.sendall(b"x" * 10)
elif path == "idle":
    s.sendall(b"GET /hello HTTP/1.1\r\n")
else:
    s.sendall(("GET %s HTTP/1.1\r\nHost: %s\r\n\r\n" % (path, host)).encode())
got, said = 0, False
try:
    while True:
        b = s.recv(65536)
        if not b:
            end = "eof"
            break
        got += len(b)
        if got > 1000000 and not said:
            print("started", flush=True)
            said = True
except ConnectionResetError:
    end = "reset"
line = "%s %d" % (end, got)
if path == "idle":
    try:
        s.sendall(b"y" * 1000000)
        line += " send taken"
    except OSError:
        line += " send refused"
print(line, flush=True)
PY
app() { inD python3 "$WORK/app.py" "$@"; }
ends_with() {  # expected end, app arguments
  local want=$1 out
  shift
  out=$(app "$@" | tail -n1)
  echo "$out"
  [ "${out%% *}" = "$want" ]
}
journaled() { grep -q "$1" "$WORK/engine.out" || { tail -5 "$WORK/engine.out"; false; }; }
said() { grep -q "$1" "$2" || { cat "$2"; tail -n4 "$WORK/engine.out"; false; }; }  # pattern, file
auths() { grep -c 'auth ok' "$WORK/hysteria-8443.log"; }
hello() { [ "$(ip netns exec "$D" curl -sS --max-time 10 http://10.99.0.1:8080/hello)" = hello ]; }

hy_profile 8443 "$HY_PASSWORD" >"$WORK/hy.json"
check "engine starts on the TUN (hysteria)" start_engine "$WORK/hy.json"
check "a whole download ends cleanly" ends_with eof 10.99.0.1 8080 /bytes/5000000
check "a stream reset by the server mid-download resets the application's connection" ends_with reset 10.99.0.1 9007 -
check "  journaled with the server's code" journaled "flow to 10.99.0.1:9007 ended: stream reset by the server (code 0x10c)"
check "the connection closed mid-download resets the application's connection" ends_with reset 10.99.0.1 9005 -
for bad in "9008 a message length of 2^30-1" "9009 oversized padding"; do
  port=${bad%% *}
  check "${bad#* }: the application's connection is reset" ends_with reset 10.99.0.1 "$port" -
  check "  journaled: the connection closed for it" journaled "connection closed: the server broke the protocol"
  before=$(auths)
  check "  the next flow succeeds at once" hello
  check "  on a new connection" bash -c "[ \$(grep -c 'auth ok' $WORK/hysteria-8443.log) -gt $before ]"
done

# The server killed in the middle of a download, with an idle flow beside it.
hy_profile 8445 "$HY_PASSWORD" | sed 's/"down": "1 gbps"/"down": "1 gbps", "maxIdleTimeout": 4/' >"$WORK/doomed.json"
check "engine starts (a server that will be killed)" start_engine "$WORK/doomed.json"
app 10.99.0.1 8080 idle >"$WORK/idle.out" 2>&1 &
IDLE=$!
app 10.99.0.1 8080 /bytes/1000000000 >"$WORK/download.out" 2>&1 &
DOWNLOAD=$!
check "  the download runs" lab_wait 60 grep -q started "$WORK/download.out"
kill -KILL "$DOOMED"
wait "$DOWNLOAD" "$IDLE"
check "a download whose server was killed ends with a reset" said '^reset' "$WORK/download.out"
check "an idle flow whose server was killed ends with a reset" said '^reset' "$WORK/idle.out"
check "  what it sends then is refused" said 'send refused' "$WORK/idle.out"
stop_engine
checks_done "hysteria failures lab"
