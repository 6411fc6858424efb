#!/usr/bin/env bash
# The whole path with the helper's own worker and engine: VLESS to the lab's v2ray over plain
# TCP and TLS, the traffic proof through it, "connected" with pingMs, and the teardown after it.
source "$(dirname "$0")/lib/helper_run.sh"
t_need_engine
t_setup
t_connect_cases vless <<TABLE
vless over tcp|$LAB_VLESS_PORT|{"network":"tcp","security":"none"}|connected
vless over tls|$LAB_VLESS_TLS_PORT|{"network":"tcp","security":"tls","tlsSettings":{"serverName":"$LAB_VLESS_HOST"}}|connected
tls name not in the certificate|$LAB_VLESS_TLS_PORT|{"network":"tcp","security":"tls","tlsSettings":{"serverName":"other.lab.test"}}|server_unreachable
certificate checks turned off|$LAB_VLESS_TLS_PORT|{"network":"tcp","security":"tls","tlsSettings":{"serverName":"$LAB_VLESS_HOST","allowInsecure":true}}|profile_unsupported
TABLE
