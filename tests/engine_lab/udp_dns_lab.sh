#!/bin/bash
# Large UDP replies and DNS over TCP through the engine: datagrams larger than the TUN device's
# MTU must come back whole (the engine fragments them as a host's stack would, the kernel puts
# them together), over every outbound of the lab; a DNS answer too big for one packet arrives
# whole over UDP with EDNS, truncated over classic UDP, and whole over TCP.
set -u
ENGINE=$1
PEER=$2
HERE=$(dirname "$0")
. "$HERE/../lab/lib/engine.sh"
engine_hysteria_up || exit 1

# A DNS server of its own, with a name whose TXT records make an answer of about 1.7 kB: more than
# the TUN device carries in one packet, more than classic UDP allows.
BIG_TXT=()
for k in 1 2 3 4 5 6 7 8; do BIG_TXT+=("record-$k-$(printf 'x%.0s' $(seq 190))"); done
dnsmasq_args=()
for t in "${BIG_TXT[@]}"; do dnsmasq_args+=("--txt-record=big.test,$t"); done
inN ip addr add 10.99.0.53/32 dev lo
lab_bg "$N" "$WORK/dnsmasq-big.log" dnsmasq --keep-in-foreground --no-resolv --no-hosts --listen-address=10.99.0.53 \
  --bind-interfaces --edns-packet-max=4096 --pid-file= "${dnsmasq_args[@]}"
lab_wait_port "$N" 10.99.0.53 53
DNS='["10.99.0.53"]'

# echoes ADDRESS SIZE...: five datagrams of each size echoed back whole.
echoes() {
  local host=$1 size
  shift
  for size in "$@"; do
    inD "$PEER" udp-client "$host" 5353 5 "$size" && continue
    echo "size $size; engine: $(tail -n3 "$WORK/engine.out" | tr '\n' ' ')"
    [ -f "$WORK/hysteria-8443.log" ] && echo "server: $(tail -n3 "$WORK/hysteria-8443.log" | tr '\n' ' ')"
    engine_alive
    return 1
  done
}
# big_txt TRANSPORT [EDNS SIZE]: every TXT record of big.test, none cut off, in an answer larger
# than one packet on the device.
big_txt() {
  local transport=$1 got
  shift
  got=$(inD python3 "$HERE/dns_query.py" "$transport" 198.18.0.2 big.test "$@") || { echo "$got"; return 1; }
  echo "$got" | head -1
  [ "$(echo "$got" | head -1 | cut -d' ' -f1-3)" = "tc=0 rcode=0 answers=${#BIG_TXT[@]}" ] &&
    [ "$(echo "$got" | head -1 | sed -n 's/.*bytes=//p')" -gt 1392 ] &&
    [ "$(echo "$got" | tail -n +2)" = "$(printf '%s\n' "${BIG_TXT[@]}" | sort)" ]
}
# big_txt_truncated: over classic UDP the answer comes truncated, within 512 bytes.
big_txt_truncated() {
  local got
  got=$(inD python3 "$HERE/dns_query.py" udp 198.18.0.2 big.test) || { echo "$got"; return 1; }
  echo "$got" | head -1
  echo "$got" | head -1 | grep -q '^tc=1 rcode=0 ' && [ "$(echo "$got" | sed -n 's/.*bytes=//p')" -le 512 ]
}

# Past the MTU less the headers (28 bytes for IPv4, 48 for IPv6) and well past it. v2ray cuts a
# datagram its VLESS inbound takes into pieces of 2048 bytes, its 2-byte length included, so
# VLESS carries 2046 bytes at most here and larger ones go over Hysteria 2 only: 8000 bytes and
# the largest UDP payloads IP can carry (65535 less the IPv4 and UDP headers; for IPv6 the
# payload length counts the UDP header but not the IPv6 one).
V4_SIZES=(1393 1400 1800)
V6_SIZES=(1373 1400 1800)
VLESS_SIZES=(2046)
V4_HY_SIZES=(8000 65507)
V6_HY_SIZES=(8000 65527)
outbound_cases() {  # what the outbound is called, [larger IPv4 sizes, larger IPv6 sizes]
  local v4=("${V4_SIZES[@]}" ${2:-}) v6=("${V6_SIZES[@]}" ${3:-})
  check "UDP echoes that fit the TUN MTU ($1)" echoes 10.99.0.1 1 1392
  check "UDP echoes larger than the TUN MTU over IPv4 ($1): ${v4[*]} bytes" echoes 10.99.0.1 "${v4[@]}"
  check "UDP echoes larger than the TUN MTU over IPv6 ($1): ${v6[*]} bytes" echoes fd99::1 "${v6[@]}"
  check "a DNS answer larger than the TUN MTU over UDP with EDNS ($1)" big_txt udp 4096
  check "the same answer over classic UDP is truncated ($1)" big_txt_truncated
  check "the same answer over TCP is whole ($1)" big_txt tcp
}

profile '{"network": "tcp", "security": "none"}' 10000 "" "$DNS" >"$WORK/tcp.json"
check "engine starts (vless over tcp)" start_engine "$WORK/tcp.json"
outbound_cases "VLESS over TCP" "${VLESS_SIZES[*]}" "${VLESS_SIZES[*]}"
profile '{"network": "tcp", "security": "tls", "tlsSettings": {"serverName": "vless.test"}}' 10001 "" "$DNS" >"$WORK/tls.json"
check "engine starts (vless over TLS)" start_engine "$WORK/tls.json"
outbound_cases "VLESS over TLS" "${VLESS_SIZES[*]}" "${VLESS_SIZES[*]}"
profile '{"network": "ws", "wsSettings": {"path": "/ws"}}' 10002 "" "$DNS" >"$WORK/ws.json"
check "engine starts (vless over WebSocket)" start_engine "$WORK/ws.json"
outbound_cases "VLESS over WebSocket" "${VLESS_SIZES[*]}" "${VLESS_SIZES[*]}"
hy_profile 8443 "$HY_PASSWORD" | sed "s|\"servers\": \[\"10.77.0.2\"\]|\"servers\": $DNS|" >"$WORK/hy.json"
check "engine starts (hysteria)" start_engine "$WORK/hy.json"
outbound_cases "Hysteria 2" "${V4_HY_SIZES[*]}" "${V6_HY_SIZES[*]}"
stop_engine

checks_done "udp and dns lab"
