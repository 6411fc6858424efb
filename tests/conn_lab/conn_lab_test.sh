#!/usr/bin/env bash
# Connect and disconnect as the client does it: the client's tunnel client runs
# /usr/bin/pkexec with the helper's path; in the desk namespace a stand-in pkexec runs the real
# helper as root with PKEXEC_UID of the lab user; "connected" comes through v2ray; after the
# disconnect the lab shows a clean teardown.
source "$(dirname "$0")/../lab/lib/helper_run.sh"
[ -x "${CONN_LAB_CLIENT:-}" ] || { echo "set CONN_LAB_CLIENT"; exit 1; }
t_need_engine
t_setup

# pkexec as it behaves here: the two fixed arguments, then the program as root with the
# caller's user id in PKEXEC_UID and a clean environment. Any other call is refused.
standin_pkexec() {
  cat > "$LAB_DIR/usrbin/pkexec" <<SH
#!/bin/sh
printf '%s\n' "\$@" > $LAB_DIR/records/pkexec.args
[ \$# = 2 ] && [ "\$1" = --disable-internal-agent ] && [ "\$2" = /usr/lib/zarnik-vpn/zarnik-tunnel ] || exit 127
exec env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin PKEXEC_UID=$LAB_UID "\$2"
SH
  chmod 755 "$LAB_DIR/usrbin/pkexec"
}

# client_start PROFILE: the client in the desk namespace with the lab's fixed paths mounted.
client_start() {
  printf '%s' "$1" > "$T_TMP/profile"
  cp "$LAB_HELPER_BIN" "$LAB_DIR/usrlib/zarnik-vpn/zarnik-tunnel"
  chmod -R a+rX "$LAB_DIR/usrlib"
  chmod 0711 "$LAB_DIR/usrlib/zarnik-vpn/zarnik-tunnel"  # as installed: a readable helper is refused
  rm -f "$T_TMP/in" "$T_TMP/out"
  mkfifo "$T_TMP/in"
  : > "$T_TMP/out"
  lab_exec_mounted PATH=/usr/sbin:/usr/bin:/sbin:/bin -- "$CONN_LAB_CLIENT" "$T_TMP/profile" \
    < "$T_TMP/in" > "$T_TMP/out" 2> "$T_TMP/err" &
  H_PID=$!
  exec {H_IN}> "$T_TMP/in"
  H_START=$(date +%s%N)
}

while IFS='|' read -r name port stream expect; do
  t_case "$name"
  lab_worker real
  standin_pkexec
  client_start "$(vless "$port" "$stream")"
  h_wait_lines 1 40 || t_fail "no outcome: $(cat "$T_TMP/err")"
  [ "$(cat "$LAB_DIR/records/pkexec.args" 2>/dev/null)" = "--disable-internal-agent
/usr/lib/zarnik-vpn/zarnik-tunnel" ] || t_fail "pkexec arguments: $(cat "$LAB_DIR/records/pkexec.args" 2>/dev/null)"
  if [ "$expect" = connected ]; then
    [[ "$(head -n1 "$T_TMP/out")" =~ ^connected\ ping=[1-9][0-9]*$ ]] || t_fail "outcome: $(cat "$T_TMP/out")"
    ip -n "$LAB_DESK" link show zarnik-vpn > /dev/null 2>&1 || t_fail "no TUN device while connected"
  fi
  # The client waits for a line before it disconnects; it reads none after a failed connect.
  grep -q '^connected' "$T_TMP/out" && printf 'disconnect\n' >&$H_IN
  h_finish 20
  expect_run 0 "$(if [ "$expect" = connected ]; then echo 'connected ping=[1-9][0-9]*'; else echo "error key=$expect"; fi)" stopped
  t_end
done <<TABLE
vless over tcp|$LAB_VLESS_PORT|{"network":"tcp","security":"none"}|connected
vless over tls|$LAB_VLESS_TLS_PORT|{"network":"tcp","security":"tls","tlsSettings":{"serverName":"$LAB_VLESS_HOST"}}|connected
certificate checks turned off|$LAB_VLESS_TLS_PORT|{"network":"tcp","security":"tls","tlsSettings":{"serverName":"$LAB_VLESS_HOST","allowInsecure":true}}|vpn_profile_not_supported
TABLE
