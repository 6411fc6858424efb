#!/usr/bin/env bash
# The whole path with the helper's own worker and engine over Hysteria 2: the lab's Hysteria 2
# server (Debian's quic-go) in the net namespace, the traffic proof through it, "connected" with
# pingMs, refusals of a wrong password and a wrong certificate name, and the teardown after each.
source "$(dirname "$0")/lib/helper_run.sh"
source "$(dirname "$0")/lib/hysteria.sh"
t_need_engine
t_setup
hysteria_build
HY_PORT=7443
HY_OBFS_PORT=7444
HY_CERT=("$LAB_DIR/ca/$LAB_VLESS_HOST.crt" "$LAB_DIR/ca/$LAB_VLESS_HOST.key")
hysteria_start "$LAB_NET" $LAB_NET_IP $HY_PORT "${HY_CERT[@]}" lab-pw &&
  hysteria_start "$LAB_NET" $LAB_NET_IP $HY_OBFS_PORT "${HY_CERT[@]}" lab-pw lab-obfs || exit 1
hy() {  # hy PORT STREAM_SETTINGS VERSION
  printf '{"remarks":"lab","outbounds":[{"protocol":"hysteria","tag":"PROXY","settings":{"version":%s,"address":"%s","port":%s},"streamSettings":%s},{"protocol":"freedom","tag":"DIRECT"}]}' \
    "$3" "$LAB_NET_IP" "$1" "$2"
}
TLS="\"security\":\"tls\",\"tlsSettings\":{\"serverName\":\"$LAB_VLESS_HOST\"}"
T_CONNECT_TIMING=1 t_connect_cases hy <<TABLE
hysteria 2|$HY_PORT|{"network":"hysteria",$TLS,"hysteriaSettings":{"version":2,"auth":"lab-pw"}}|2|connected
hysteria 2 with salamander|$HY_OBFS_PORT|{"network":"hysteria",$TLS,"hysteriaSettings":{"version":2,"auth":"lab-pw"},"finalmask":{"udp":[{"type":"salamander","settings":{"password":"lab-obfs"}}]}}|2|connected
wrong password|$HY_PORT|{"network":"hysteria",$TLS,"hysteriaSettings":{"version":2,"auth":"wrong"}}|2|server_unreachable
tls name not in the certificate|$HY_PORT|{"network":"hysteria","security":"tls","tlsSettings":{"serverName":"other.lab.test"},"hysteriaSettings":{"version":2,"auth":"lab-pw"}}|2|server_unreachable
version 2.0|$HY_PORT|{"network":"hysteria",$TLS,"hysteriaSettings":{"version":2,"auth":"lab-pw"}}|2.0|profile_unsupported
certificate checks turned off|$HY_PORT|{"network":"hysteria","security":"tls","tlsSettings":{"serverName":"$LAB_VLESS_HOST","allowInsecure":true},"hysteriaSettings":{"version":2,"auth":"lab-pw"}}|2|profile_unsupported
TABLE
