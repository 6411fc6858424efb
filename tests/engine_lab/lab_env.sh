# Sourced by the engine lab test and the engine benchmark: builds the desk and net namespaces,
# the test authority, v2ray as VLESS server, dnsmasq and the peers, and removes all of it on exit.
# Needs ENGINE and PEER set to the two lab programs.
ID=$$
D=zel-d$ID
N=zel-n$ID
VA=zela$ID
VB=zelb$ID
WORK=$(mktemp -d /tmp/engine-lab.XXXXXX)
UUID=6f1b3c2e-58a1-4d2c-9b7e-3f0a1c2d4e5f
PIDS=()
FAILS=0
ENGINE_PID=

cleanup() {
  exec 7>&- 2>/dev/null
  for p in "${PIDS[@]}" $ENGINE_PID; do kill "$p" 2>/dev/null; done
  for p in "${PIDS[@]}" $ENGINE_PID; do wait "$p" 2>/dev/null; done
  ip netns pids "$D" 2>/dev/null | xargs -r kill -9 2>/dev/null
  ip netns pids "$N" 2>/dev/null | xargs -r kill -9 2>/dev/null
  ip netns del "$D" 2>/dev/null
  ip netns del "$N" 2>/dev/null
  rm -rf "/etc/netns/$D" "/etc/netns/$N" "$WORK"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

check() {  # name, then a command that must succeed
  local name=$1
  shift
  if "$@" >"$WORK/last.out" 2>&1; then
    echo "PASS $name"
  else
    echo "FAIL $name"
    sed 's/^/    /' "$WORK/last.out" | tail -5
    FAILS=$((FAILS + 1))
  fi
}
refuse() {  # name, then a command that must fail
  local name=$1
  shift
  if "$@" >"$WORK/last.out" 2>&1; then
    echo "FAIL $name (succeeded)"
    FAILS=$((FAILS + 1))
  else
    echo "PASS $name"
  fi
}
inD() { ip netns exec "$D" "$@"; }
inN() { ip netns exec "$N" "$@"; }

# --- namespaces and links
ip netns add "$D" && ip netns add "$N" || exit 1
ip link add "$VA" netns "$D" type veth peer name "$VB" netns "$N" || exit 1
inD ip link set lo up
inN ip link set lo up
inD ip addr add 10.77.0.1/24 dev "$VA"
inD ip -6 addr add fd77::1/64 dev "$VA" nodad
inD ip link set "$VA" up
inN ip addr add 10.77.0.2/24 dev "$VB"
inN ip -6 addr add fd77::2/64 dev "$VB" nodad
inN ip link set "$VB" up
inN ip addr add 10.99.0.1/32 dev lo
inN ip -6 addr add fd99::1/128 dev lo
inD ip route add default via 10.77.0.2
inD ip -6 route add default via fd77::2
mkdir -p "/etc/netns/$D" "/etc/netns/$N"
echo "nameserver 198.18.0.2" >"/etc/netns/$D/resolv.conf"
echo "nameserver 10.77.0.2" >"/etc/netns/$N/resolv.conf"

# --- test authority and server certificate
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Engine Lab CA" \
  -keyout "$WORK/ca.key" -out "$WORK/ca.pem" >/dev/null 2>&1
openssl req -newkey rsa:2048 -nodes -subj "/CN=vless.test" -keyout "$WORK/srv.key" -out "$WORK/srv.csr" >/dev/null 2>&1
printf "subjectAltName=DNS:vless.test\n" >"$WORK/ext"
openssl x509 -req -in "$WORK/srv.csr" -CA "$WORK/ca.pem" -CAkey "$WORK/ca.key" -CAcreateserial -days 2 \
  -extfile "$WORK/ext" -out "$WORK/srv.pem" >/dev/null 2>&1
openssl req -newkey rsa:2048 -nodes -subj "/CN=doh.test" -keyout "$WORK/doh.key" -out "$WORK/doh.csr" >/dev/null 2>&1
printf "subjectAltName=DNS:doh.test\n" >"$WORK/doh.ext"
openssl x509 -req -in "$WORK/doh.csr" -CA "$WORK/ca.pem" -CAkey "$WORK/ca.key" -CAcreateserial -days 2 \
  -extfile "$WORK/doh.ext" -out "$WORK/doh.pem" >/dev/null 2>&1

# --- servers in the net namespace
cat >"$WORK/v2ray.json" <<JSON
{"log": {"loglevel": "warning", "access": "$WORK/access.log"},
 "inbounds": [
  {"listen": "10.77.0.2", "port": 10000, "protocol": "vless",
   "settings": {"clients": [{"id": "$UUID"}], "decryption": "none"}},
  {"listen": "10.77.0.2", "port": 10001, "protocol": "vless",
   "settings": {"clients": [{"id": "$UUID"}], "decryption": "none"},
   "streamSettings": {"security": "tls", "tlsSettings": {"certificates": [
     {"certificateFile": "$WORK/srv.pem", "keyFile": "$WORK/srv.key"}]}}},
  {"listen": "10.77.0.2", "port": 10002, "protocol": "vless",
   "settings": {"clients": [{"id": "$UUID"}], "decryption": "none"},
   "streamSettings": {"network": "ws", "wsSettings": {"path": "/ws"}}},
  {"listen": "10.77.0.2", "port": 10003, "protocol": "vless",
   "settings": {"clients": [{"id": "$UUID"}], "decryption": "none"},
   "streamSettings": {"network": "ws", "wsSettings": {"path": "/tls-ws"}, "security": "tls",
     "tlsSettings": {"certificates": [{"certificateFile": "$WORK/srv.pem", "keyFile": "$WORK/srv.key"}]}}}],
 "outbounds": [{"protocol": "freedom"}]}
JSON
inN v2ray -config "$WORK/v2ray.json" >"$WORK/v2ray.log" 2>&1 &
PIDS+=($!)
inN dnsmasq --keep-in-foreground --no-resolv --no-hosts --listen-address=10.77.0.2 --bind-interfaces \
  --address=/web.test/10.99.0.1 --address=/direct.test/10.99.0.1 --address=/blocked.test/10.99.0.1 \
  --address=/six.test/fd99::1 --address=/doh.test/10.99.0.1 --address=/viadoh.test/10.99.0.1 --pid-file= >"$WORK/dnsmasq.log" 2>&1 &
PIDS+=($!)
inN "$PEER" server 10.99.0.1 8080 &
PIDS+=($!)
inN "$PEER" server fd99::1 8080 &
PIDS+=($!)
inN "$PEER" udp-echo 10.99.0.1 5353 &
PIDS+=($!)
inN "$PEER" udp-echo fd99::1 5353 &
PIDS+=($!)
inN "$PEER" doh 10.99.0.1 443 "$WORK/doh.pem" "$WORK/doh.key" 10.77.0.2 2>"$WORK/doh.log" &
PIDS+=($!)
inN iperf3 -s -B 10.99.0.1 -p 5201 >/dev/null 2>&1 &
PIDS+=($!)
for _ in $(seq 50); do
  inN bash -c 'exec 3<>/dev/tcp/10.77.0.2/10000' 2>/dev/null && break
  sleep 0.1
done

profile() {  # stream settings JSON, port, [server address], [DNS servers JSON]
  local dns=${4:-}
  [ -n "$dns" ] || dns='["10.77.0.2"]'
  cat <<JSON
{"log": {"loglevel": "none", "access": "none", "error": "none"},
 "dns": {"servers": $dns},
 "inbounds": [{"port": 0, "protocol": "tun", "tag": "zarnik-linux-tun",
   "settings": {"name": "zarnik-vpn", "mtu": 1420, "gateway": ["198.18.0.1/30", "fdfe:dcba:9876::1/126"]},
   "sniffing": {"enabled": true, "destOverride": ["http", "tls", "quic"]}}],
 "outbounds": [
   {"tag": "PROXY", "protocol": "vless",
    "settings": {"vnext": [{"address": "${3:-10.77.0.2}", "port": $2,
                 "users": [{"id": "$UUID", "encryption": "none"}]}]},
    "streamSettings": $1},
   {"tag": "DIRECT", "protocol": "freedom"},
   {"tag": "BLOCK", "protocol": "blackhole"},
   {"tag": "ZARNIK-LINUX-DNS", "protocol": "dns", "settings": {}}],
 "routing": {"rules": [
   {"inboundTag": ["zarnik-linux-tun"], "network": "tcp,udp", "ip": ["198.18.0.2/32"], "port": "53",
    "outboundTag": "ZARNIK-LINUX-DNS"},
   {"type": "field", "domain": ["full:blocked.test"], "outboundTag": "BLOCK"},
   {"type": "field", "domain": ["domain:direct.test"], "outboundTag": "DIRECT"}]}}
JSON
}

start_engine() {  # config file
  stop_engine
  rm -f "$WORK/ctl"
  mkfifo "$WORK/ctl"
  SSL_CERT_FILE="$WORK/ca.pem" ip netns exec "$D" "$ENGINE" "$1" zarnik-vpn "$VA" 10.77.0.2 \
    <"$WORK/ctl" >"$WORK/engine.out" 2>&1 &
  ENGINE_PID=$!
  exec 7>"$WORK/ctl"
  for _ in $(seq 50); do
    grep -q . "$WORK/engine.out" && break
    sleep 0.1
  done
  if ! grep -q '^ready' "$WORK/engine.out"; then
    cat "$WORK/engine.out"
    return 1
  fi
  inD ip link set zarnik-vpn mtu 1420 up
  inD ip addr add 198.18.0.1/30 dev zarnik-vpn
  inD ip -6 addr add fdfe:dcba:9876::1/126 dev zarnik-vpn nodad
  for r in 0.0.0.0/1 128.0.0.0/1; do inD ip route add "$r" dev zarnik-vpn metric 1; done
  for r in ::/1 8000::/1; do inD ip -6 route add "$r" dev zarnik-vpn metric 1; done
}
stop_engine() {
  [ -n "$ENGINE_PID" ] || return 0
  exec 7>&-
  wait "$ENGINE_PID" 2>/dev/null
  ENGINE_PID=
}
