# The engine lab, sourced by the engine lab tests and the engine benchmark: the desk and net
# namespaces, the test authority, v2ray as VLESS server, dnsmasq and the peers, all removed on
# exit. Needs ENGINE and PEER set to the two lab programs; skips (status 77) without root.
#   desk  $D  $VA 10.77.0.1/24 fd77::1/64, default routes via the net namespace; the engine's TUN
#   net   $N  $VB 10.77.0.2/24 fd77::2/64; v2ray VLESS :10000 tcp, :10001 tls, :10002 ws,
#             :10003 ws+tls; dnsmasq :53; the peers on 10.99.0.1 and fd99::1
LAB_LIB=$(dirname "${BASH_SOURCE[0]}")
source "$LAB_LIB/ns.sh"
lab_need_root
source "$LAB_LIB/ca.sh"
source "$LAB_LIB/checks.sh"
ID=$$
D=zel-d$ID
N=zel-n$ID
VA=zela$ID
VB=zelb$ID
UUID=6f1b3c2e-58a1-4d2c-9b7e-3f0a1c2d4e5f
ENGINE_PID= ENGINE_END=

lab_sweep zel-d
lab_sweep zel-n
lab_folder engine-lab || exit 1
WORK=$LAB_DIR

engine_lab_down() {
  exec 7>&- 2>/dev/null
  [ -n "$ENGINE_PID" ] && kill "$ENGINE_PID" 2>/dev/null && wait "$ENGINE_PID" 2>/dev/null
  lab_ns_down "$D" "$N"
}
trap engine_lab_down EXIT
trap 'exit 1' INT TERM

inD() { ip netns exec "$D" "$@"; }
inN() { ip netns exec "$N" "$@"; }

# --- namespaces and links
lab_ns_pair "$D" "$N" "$VA" "$VB" 10.77.0.1 10.77.0.2 fd77::1 fd77::2 || exit 1
inN ip addr add 10.99.0.1/32 dev lo
inN ip -6 addr add fd99::1/128 dev lo
inD ip route add default via 10.77.0.2
inD ip -6 route add default via fd77::2
mkdir -p "/etc/netns/$D" "/etc/netns/$N"
echo "nameserver 198.18.0.2" >"/etc/netns/$D/resolv.conf"
echo "nameserver 10.77.0.2" >"/etc/netns/$N/resolv.conf"

# --- test authority and server certificates
lab_ca "$WORK/ca" vless.test doh.test || exit 1
CA=$WORK/ca/ca.crt

# --- servers in the net namespace
cat >"$WORK/v2ray.json" <<JSON
{"log": {"loglevel": "warning", "access": "$WORK/access.log"},
 "inbounds": [
  {"listen": "10.77.0.2", "port": 10000, "protocol": "vless",
   "settings": {"clients": [{"id": "$UUID"}], "decryption": "none"}},
  {"listen": "10.77.0.2", "port": 10001, "protocol": "vless",
   "settings": {"clients": [{"id": "$UUID"}], "decryption": "none"},
   "streamSettings": {"security": "tls", "tlsSettings": {"certificates": [
     {"certificateFile": "$WORK/ca/vless.test.crt", "keyFile": "$WORK/ca/vless.test.key"}]}}},
  {"listen": "10.77.0.2", "port": 10002, "protocol": "vless",
   "settings": {"clients": [{"id": "$UUID"}], "decryption": "none"},
   "streamSettings": {"network": "ws", "wsSettings": {"path": "/ws"}}},
  {"listen": "10.77.0.2", "port": 10003, "protocol": "vless",
   "settings": {"clients": [{"id": "$UUID"}], "decryption": "none"},
   "streamSettings": {"network": "ws", "wsSettings": {"path": "/tls-ws"}, "security": "tls",
     "tlsSettings": {"certificates": [{"certificateFile": "$WORK/ca/vless.test.crt", "keyFile": "$WORK/ca/vless.test.key"}]}}}],
 "outbounds": [{"protocol": "freedom"}]}
JSON
lab_bg "$N" "$WORK/v2ray.log" v2ray -config "$WORK/v2ray.json"
lab_bg "$N" "$WORK/dnsmasq.log" dnsmasq --keep-in-foreground --no-resolv --no-hosts --listen-address=10.77.0.2 \
  --bind-interfaces --address=/web.test/10.99.0.1 --address=/direct.test/10.99.0.1 --address=/blocked.test/10.99.0.1 \
  --address=/six.test/fd99::1 --address=/doh.test/10.99.0.1 --address=/viadoh.test/10.99.0.1 --pid-file=
lab_bg "$N" "$WORK/peer-tcp4.log" "$PEER" server 10.99.0.1 8080
lab_bg "$N" "$WORK/peer-tcp6.log" "$PEER" server fd99::1 8080
lab_bg "$N" "$WORK/peer-udp4.log" "$PEER" udp-echo 10.99.0.1 5353
lab_bg "$N" "$WORK/peer-udp6.log" "$PEER" udp-echo fd99::1 5353
lab_bg "$N" "$WORK/doh.log" "$PEER" doh 10.99.0.1 443 "$WORK/ca/doh.test.crt" "$WORK/ca/doh.test.key" 10.77.0.2
lab_bg "$N" /dev/null iperf3 -s -B 10.99.0.1 -p 5201
lab_wait_port "$N" 10.77.0.2 10000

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

# engine_alive: the engine still runs; if not, it says how the engine ended (128 + N: signal N).
engine_alive() {
  kill -0 "$ENGINE_PID" 2>/dev/null && return 0
  [ -n "$ENGINE_END" ] || { wait "$ENGINE_PID"; ENGINE_END=$?; }
  echo "the engine has ended, status $ENGINE_END"
  return 1
}

_engine_said_or_ended() { grep -qE "^(ready|invalid-profile|worker-error)" "$WORK/engine.out" || ! kill -0 "$ENGINE_PID"; }

start_engine() {  # config file
  stop_engine
  rm -f "$WORK/ctl"
  mkfifo "$WORK/ctl"
  # Emptied here: the engine's own redirection can come after the first look at it, which
  # would then read the previous engine's answer.
  : >"$WORK/engine.out"
  SSL_CERT_FILE="$CA" ip netns exec "$D" "$ENGINE" "$1" zarnik-vpn "$VA" 10.77.0.2 \
    <"$WORK/ctl" >"$WORK/engine.out" 2>&1 &
  ENGINE_PID=$! ENGINE_END=
  exec 7>"$WORK/ctl"
  # Its answer line says how the start went; on a busy machine it can take long to come, so the
  # wait ends on that line or on the engine's exit, and the bound is only a safety net.
  lab_wait 120 _engine_said_or_ended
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
# Ends the engine by closing its input, as its owner would, and waits for its exit.
stop_engine() {
  [ -n "$ENGINE_PID" ] || return 0
  exec 7>&-
  wait "$ENGINE_PID" 2>/dev/null
  ENGINE_PID=
}

# engine_hysteria_up: the lab's Hysteria 2 server in the net namespace, with (port 8444) and
# without (8443) obfuscation, under a certificate for hy.test; then hy_profile makes profiles.
HY_PASSWORD=lab-password
HY_OBFS=lab-obfs
engine_hysteria_up() {
  source "$LAB_LIB/hysteria.sh"
  hysteria_build
  lab_cert "$WORK/ca" hy.test || return 1
  hysteria_start "$N" 10.77.0.2 8443 "$WORK/ca/hy.test.crt" "$WORK/ca/hy.test.key" "$HY_PASSWORD" &&
    hysteria_start "$N" 10.77.0.2 8444 "$WORK/ca/hy.test.crt" "$WORK/ca/hy.test.key" "$HY_PASSWORD" "$HY_OBFS"
}

# A whole profile with one Hysteria 2 outbound: port, password, [obfs password], [server name].
hy_profile() {
  local mask=
  [ -n "${3:-}" ] && mask=", \"finalmask\": {\"udp\": [{\"type\": \"salamander\", \"settings\": {\"password\": \"$3\"}}]}"
  cat <<JSON
{"log": {"loglevel": "none", "access": "none", "error": "none"},
 "dns": {"servers": ["10.77.0.2"]},
 "inbounds": [{"port": 0, "protocol": "tun", "tag": "zarnik-linux-tun",
   "settings": {"name": "zarnik-vpn", "mtu": 1420, "gateway": ["198.18.0.1/30", "fdfe:dcba:9876::1/126"]},
   "sniffing": {"enabled": true, "destOverride": ["http", "tls", "quic"]}}],
 "outbounds": [
   {"tag": "PROXY", "protocol": "hysteria", "settings": {"version": 2, "address": "10.77.0.2", "port": $1},
    "streamSettings": {"network": "hysteria", "security": "tls",
      "tlsSettings": {"serverName": "${4:-hy.test}", "alpn": ["h3"]},
      "hysteriaSettings": {"version": 2, "auth": "$2", "down": "1 gbps"}$mask}},
   {"tag": "DIRECT", "protocol": "freedom"},
   {"tag": "ZARNIK-LINUX-DNS", "protocol": "dns", "settings": {}}],
 "routing": {"rules": [
   {"inboundTag": ["zarnik-linux-tun"], "network": "tcp,udp", "ip": ["198.18.0.2/32"], "port": "53",
    "outboundTag": "ZARNIK-LINUX-DNS"},
   {"type": "field", "domain": ["domain:direct.test"], "outboundTag": "DIRECT"}]}}
JSON
}

# lab_lossy_link add|delete PERCENT TABLE: the link between the namespaces drops PERCENT % of the
# packets on arrival at either end, as a lossy path does; dropping on the way out instead fails
# the sender's sendmsg with EPERM, which no real link does.
lab_lossy_link() {
  local side ns ifname
  for side in "$D $VA" "$N $VB"; do
    read -r ns ifname <<<"$side"
    if [ "$1" = delete ]; then
      ip netns exec "$ns" nft delete table inet "$3"
      continue
    fi
    ip netns exec "$ns" nft -f - <<NFT || return 1
table inet $3 {
  chain pre { type filter hook prerouting priority filter; iifname "$ifname" numgen random mod 100 < $2 drop; }
}
NFT
  done
}
