# Sourced after lab_env.sh by the Hysteria 2 lab and the benchmark: builds the lab's Hysteria 2
# server from Debian's Go sources (GOPATH mode, nothing downloaded), gives it a certificate from
# the test authority and starts it in the net namespace, with and without obfuscation.
HY_SRC=$(realpath "$(dirname "${BASH_SOURCE[0]}")/../hysteria_server")
HY_PASSWORD=lab-password
HY_OBFS=lab-obfs
build_hysteria_server() {
  command -v go >/dev/null || return 1
  [ -d /usr/share/gocode/src/github.com/lucas-clemente/quic-go ] || return 1
  (cd "$HY_SRC" && GOPATH=/usr/share/gocode GO111MODULE=off GOFLAGS= GOCACHE="$WORK/gocache" \
    go build -o "$WORK/hysteria-server" .) >"$WORK/go-build.log" 2>&1
}
if ! build_hysteria_server; then
  echo "SKIP: the lab's Hysteria 2 server cannot be built (golang-go, golang-github-lucas-clemente-quic-go-dev)"
  cat "$WORK/go-build.log" 2>/dev/null
  exit 77
fi
openssl req -newkey rsa:2048 -nodes -subj "/CN=hy.test" -keyout "$WORK/hy.key" -out "$WORK/hy.csr" >/dev/null 2>&1
printf "subjectAltName=DNS:hy.test\n" >"$WORK/hy.ext"
openssl x509 -req -in "$WORK/hy.csr" -CA "$WORK/ca.pem" -CAkey "$WORK/ca.key" -CAcreateserial -days 2 \
  -extfile "$WORK/hy.ext" -out "$WORK/hy.pem" >/dev/null 2>&1
start_hysteria_server() {  # port, [obfs password]
  local obfs=()
  [ -n "${2:-}" ] && obfs=(-obfs "$2")
  inN "$WORK/hysteria-server" -listen "10.77.0.2:$1" -cert "$WORK/hy.pem" -key "$WORK/hy.key" \
    -password "$HY_PASSWORD" "${obfs[@]}" >>"$WORK/hysteria-$1.log" 2>&1 &
  PIDS+=($!)
  HY_PID=$!
  for _ in $(seq 50); do
    grep -q listening "$WORK/hysteria-$1.log" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
start_hysteria_server 8443
start_hysteria_server 8444 "$HY_OBFS"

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
