# The tunnel lab: network namespaces with a VLESS server, DNS and an HTTPS probe server, and a
# way to run the helper inside a desk namespace with fakes mounted over its fixed paths.
# Source this file (bash), then call lab_up; lab_down removes everything again.
#
#   LAB_TOOL=build/tests/lab/zarnik-lab-tool LAB_HELPER_BIN=build/helper/zarnik-tunnel
#   source tests/lab/lib/tunnel.sh; lab_up; trap lab_down EXIT
#   lab_worker real                       # or a fake worker mode, see lab_worker
#   echo "$PROFILE" | lab_helper PKEXEC_UID=$LAB_UID
#   ip netns exec "$LAB_DESK" curl ...    # anything else inside the desk
# helper_run.sh beside it adds the test helpers (h_start, h_send, expect_run, expect_clean);
# scripts/lab sets a lab up by hand.
#
#   desk namespace  zl0 10.77.0.2/24 fd77::2/64, default routes via the net namespace
#   net namespace   zl0 10.77.0.1/24 fd77::1/64
#                   v2ray VLESS  10.77.0.1:$LAB_VLESS_PORT (plain TCP), :$LAB_VLESS_TLS_PORT (TLS,
#                                name $LAB_VLESS_HOST), user id $LAB_VLESS_ID
#                   dnsmasq      10.77.0.1:53 (the physical network's DNS)
#                   probe server https://$LAB_PROBE_HOST/generate_204 on 10.99.0.10 and fd99::10
#                   zl-tun       the other end of the fake worker's packet pump
#   desk dnsmasq    127.0.0.53 (stands in for the systemd-resolved stub)
#   test authority  $LAB_DIR/ca/ca.crt (the CA bundle the helper sees)
#
# LAB_RESOLVER=real: instead of the fake resolvectl and the desk dnsmasq, Debian's systemd-resolved
# (unpacked, never installed) runs in the desk with a private system bus; /run of every mounted
# command is the lab's own, and /usr/bin/resolvectl records its calls, then runs the real one.
#
# Inside lab_helper: /usr/bin/resolvectl records its calls in $LAB_DIR/resolvectl.log,
# /etc/resolv.conf is $LAB_DIR/resolv.conf, the CA bundle holds the test authority only,
# /etc/passwd adds the lab users, /usr/lib/zarnik-vpn/zarnik-tunnel is the helper under test.

source "$(dirname "${BASH_SOURCE[0]}")/ns.sh"
source "$(dirname "${BASH_SOURCE[0]}")/ca.sh"

LAB_TOOL=${LAB_TOOL:-}
LAB_HELPER_BIN=${LAB_HELPER_BIN:-}
LAB_PROBE_HOST=connectivitycheck.gstatic.com
LAB_VLESS_HOST=vpn.lab.test
LAB_VLESS_PORT=8443
LAB_VLESS_TLS_PORT=9443
LAB_NET_IP=10.77.0.1
LAB_DESK_IP=10.77.0.2
LAB_PROBE_IP=10.99.0.10
LAB_PROBE_IP6=fd99::10

_lab_log() { [ -n "${LAB_VERBOSE:-}" ] && echo "lab: $*" >&2; return 0; }

# lab_up: builds a fresh lab; sets LAB_ID, LAB_DIR, LAB_DESK, LAB_NET, LAB_UID, LAB_VLESS_ID.
lab_up() {
  [ "$(id -u)" = 0 ] || { _lab_die "needs root"; return 1; }
  [ -x "$LAB_TOOL" ] || { _lab_die "set LAB_TOOL to the built zarnik-lab-tool"; return 1; }
  LAB_ID=$(printf '%04x%04x' $RANDOM $RANDOM)
  lab_folder zarnik-lab || return 1
  LAB_DESK=zl-desk-$LAB_ID
  LAB_NET=zl-net-$LAB_ID
  LAB_UID=$((20000 + RANDOM % 20000))
  LAB_ROOT_GROUP_UID=$((LAB_UID + 1))
  LAB_UNKNOWN_UID=$((LAB_UID + 2))
  LAB_VLESS_ID=$(cat /proc/sys/kernel/random/uuid)
  export LAB_ID LAB_DIR LAB_DESK LAB_NET LAB_UID LAB_ROOT_GROUP_UID LAB_UNKNOWN_UID LAB_VLESS_ID
  mkdir -p "$LAB_DIR/records" "$LAB_DIR/usrbin" "$LAB_DIR/usrlib/zarnik-vpn" "$LAB_DIR/ca"
  chmod 777 "$LAB_DIR/records"
  LAB_RESOLVER=${LAB_RESOLVER:-fake}
  export LAB_RESOLVER
  if [ "$LAB_RESOLVER" = real ]; then _lab_resolved_unpack || { lab_down; return 1; }; fi
  _lab_net && lab_ca "$LAB_DIR/ca" $LAB_PROBE_HOST $LAB_VLESS_HOST && _lab_fakes && _lab_servers || { lab_down; return 1; }
  _lab_env > "$LAB_DIR/env"
  _lab_log "up: $LAB_DIR"
}

_lab_env() {
  local v
  for v in LAB_ID LAB_DIR LAB_DESK LAB_NET LAB_UID LAB_ROOT_GROUP_UID LAB_UNKNOWN_UID LAB_VLESS_ID \
           LAB_TOOL LAB_HELPER_BIN LAB_RESOLVER; do
    printf '%s=%q\n' "$v" "${!v}"
  done
}

# lab_attach DIR: takes over a lab made by another shell (lab_up wrote DIR/env).
lab_attach() { source "$1/env"; export LAB_ID LAB_DIR LAB_DESK LAB_NET LAB_UID LAB_ROOT_GROUP_UID LAB_UNKNOWN_UID LAB_VLESS_ID LAB_RESOLVER; }

# Debian's systemd-resolved, downloaded once into LAB_RESOLVED_CACHE and unpacked into the lab's
# folder; the machine's own resolver is left as it is. lab_resolved_fetch prints the package.
lab_resolved_fetch() {
  local cache=${LAB_RESOLVED_CACHE:-/var/cache/zarnik-lab} deb
  mkdir -p "$cache" || return 1
  deb=$(ls "$cache"/systemd-resolved_*.deb 2>/dev/null | tail -n1)
  if [ -z "$deb" ]; then
    (cd "$cache" && apt-get download systemd-resolved > "$cache/download.log" 2>&1) ||
      { _lab_die "apt-get download systemd-resolved failed: $(tail -n1 "$cache/download.log")"; return 1; }
    deb=$(ls "$cache"/systemd-resolved_*.deb | tail -n1)
  fi
  echo "$deb"
}
_lab_resolved_unpack() {
  local deb
  deb=$(lab_resolved_fetch) || return 1
  dpkg -x "$deb" "$LAB_DIR/resolved" || return 1
  [ -x "$LAB_DIR/resolved/lib/systemd/systemd-resolved" ] || { _lab_die "no systemd-resolved in $deb"; return 1; }
}

# lab_is_service PID: a lab daemon that runs in the desk for the whole lab (not the helper's).
lab_is_service() { grep -qx "$1" "$LAB_DIR/desk-services" 2>/dev/null; }

_lab_net() {
  lab_ns_pair "$LAB_DESK" "$LAB_NET" zl0 zl0 $LAB_DESK_IP $LAB_NET_IP fd77::2 fd77::1 || return 1
  local d="ip -n $LAB_DESK" n="ip -n $LAB_NET"
  $d route add default via $LAB_NET_IP dev zl0 metric 100 || return 1
  $d -6 route add default via fd77::1 dev zl0 metric 100 || return 1
  $n addr add $LAB_PROBE_IP/32 dev lo && $n addr add $LAB_PROBE_IP6/128 dev lo || return 1
}

_lab_fakes() {
  # resolvectl: one line per call (arguments joined by "|"), its environment once per call. Each
  # line is one write, so a call the helper kills half-way leaves a whole line or none.
  cat > "$LAB_DIR/usrbin/resolvectl" <<SH
#!/bin/sh
printf '%s\n' "\$(printf '%s|' "\$@")" >> $LAB_DIR/resolvectl.log
printf '%s\n' "\$(tr '\\000' ' ' < /proc/\$\$/environ)" >> $LAB_DIR/resolvectl.env
[ "$LAB_RESOLVER" = real ] && exec $LAB_DIR/resolved/usr/bin/resolvectl "\$@"
fail=\$(cat $LAB_DIR/resolvectl.fail 2>/dev/null)
[ -n "\$fail" ] && [ "\$fail" = "\$1" ] && { echo "Failed to \$1" >&2; exit 1; }
[ "\$1" = dns ] && [ \$# = 2 ] && { cat $LAB_DIR/resolvectl.link; exit 0; }
[ "\$1" = dns ] && [ \$# = 1 ] && { cat $LAB_DIR/resolvectl.global; exit 0; }
exit 0
SH
  chmod 755 "$LAB_DIR/usrbin/resolvectl"
  echo "Link 2 (zl0): $LAB_NET_IP" > "$LAB_DIR/resolvectl.link"
  printf 'Global:\nLink 2 (zl0): %s\n' $LAB_NET_IP > "$LAB_DIR/resolvectl.global"
  printf '# lab stub\nnameserver 127.0.0.53\noptions edns0 trust-ad\nsearch .\n' > "$LAB_DIR/resolv.conf"
  cp /etc/passwd "$LAB_DIR/passwd"
  echo "zlab:x:$LAB_UID:$LAB_UID:lab user:/nonexistent:/usr/sbin/nologin" >> "$LAB_DIR/passwd"
  echo "zlabroot:x:$LAB_ROOT_GROUP_UID:0:lab user in group 0:/nonexistent:/usr/sbin/nologin" >> "$LAB_DIR/passwd"
  LAB_RESOLVE_UID=$((LAB_UID + 3))
  echo "systemd-resolve:x:$LAB_RESOLVE_UID:$LAB_RESOLVE_UID:lab resolver:/:/usr/sbin/nologin" >> "$LAB_DIR/passwd"
  cp /etc/group "$LAB_DIR/group"
  echo "systemd-resolve:x:$LAB_RESOLVE_UID:" >> "$LAB_DIR/group"
  mkdir -p "$LAB_DIR/run/dbus" "$LAB_DIR/run/systemd/resolve"
  chown "$LAB_RESOLVE_UID:$LAB_RESOLVE_UID" "$LAB_DIR/run/systemd/resolve"
  chmod 755 "$LAB_DIR/run" "$LAB_DIR/run/dbus" "$LAB_DIR/run/systemd"
  chmod 644 "$LAB_DIR/passwd" "$LAB_DIR/group" "$LAB_DIR/resolv.conf"
  printf '%s\n' "$LAB_PROBE_IP $LAB_PROBE_HOST" "$LAB_PROBE_IP6 $LAB_PROBE_HOST" \
    "$LAB_NET_IP $LAB_VLESS_HOST" > "$LAB_DIR/hosts"
  echo 204 > "$LAB_DIR/probe-mode"
  echo ready-pump > "$LAB_DIR/worker-mode"
  chmod 644 "$LAB_DIR/probe-mode" "$LAB_DIR/worker-mode" "$LAB_DIR/hosts"
}

_lab_servers() {
  local c=$LAB_DIR/ca
  cat > "$LAB_DIR/v2ray.json" <<JSON
{"log":{"loglevel":"warning"},
 "inbounds":[
  {"listen":"$LAB_NET_IP","port":$LAB_VLESS_PORT,"protocol":"vless",
   "settings":{"clients":[{"id":"$LAB_VLESS_ID"}],"decryption":"none"}},
  {"listen":"$LAB_NET_IP","port":$LAB_VLESS_TLS_PORT,"protocol":"vless",
   "settings":{"clients":[{"id":"$LAB_VLESS_ID"}],"decryption":"none"},
   "streamSettings":{"network":"tcp","security":"tls","tlsSettings":{"certificates":[
     {"certificateFile":"$c/$LAB_VLESS_HOST.crt","keyFile":"$c/$LAB_VLESS_HOST.key"}]}}}],
 "outbounds":[{"protocol":"freedom"}]}
JSON
  lab_bg "$LAB_NET" "$LAB_DIR/v2ray.log" v2ray -config "$LAB_DIR/v2ray.json"
  local dns="dnsmasq -k -u root --no-resolv --no-hosts --bind-interfaces --addn-hosts=$LAB_DIR/hosts --log-facility=-"
  lab_bg "$LAB_NET" "$LAB_DIR/dnsmasq-net.log" $dns --listen-address=$LAB_NET_IP --pid-file=$LAB_DIR/dnsmasq-net.pid
  if [ "$LAB_RESOLVER" = real ]; then
    _lab_resolved_start || return 1
  else
    lab_bg "$LAB_DESK" "$LAB_DIR/dnsmasq-desk.log" $dns --listen-address=127.0.0.53 --pid-file=$LAB_DIR/dnsmasq-desk.pid
    lab_wait 120 test -s "$LAB_DIR/dnsmasq-desk.pid"
    cat "$LAB_DIR/dnsmasq-desk.pid" >> "$LAB_DIR/desk-services"
  fi
  lab_bg "$LAB_NET" "$LAB_DIR/probe.log" "$LAB_TOOL" probe-server $c/$LAB_PROBE_HOST.crt $c/$LAB_PROBE_HOST.key \
    "$LAB_DIR/probe-mode" 443 $LAB_PROBE_IP $LAB_PROBE_IP6
  lab_bg "$LAB_NET" "$LAB_DIR/pump.log" "$LAB_TOOL" pump "$LAB_DIR/pump.sock" zl-tun
  lab_wait_port "$LAB_NET" $LAB_NET_IP $LAB_VLESS_PORT && lab_wait_port "$LAB_NET" $LAB_NET_IP $LAB_VLESS_TLS_PORT &&
    lab_wait_port "$LAB_NET" $LAB_PROBE_IP 443 || return 1
  lab_wait 120 ip -n "$LAB_NET" link show zl-tun >/dev/null
  ip -n "$LAB_NET" link set zl-tun up && ip -n "$LAB_NET" route add 198.18.0.0/30 dev zl-tun &&
    ip -n "$LAB_NET" -6 route add fdfe:dcba:9876::/126 dev zl-tun || return 1
}

# The private system bus and systemd-resolved in the desk, both in the lab's mount set-up; the
# physical link gets the net namespace's DNS server, as a network manager would set it.
_lab_resolved_start() {
  cat > "$LAB_DIR/bus.conf" <<XML
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Properties"/>
  </policy>
  <includedir>$LAB_DIR/resolved/usr/share/dbus-1/system.d</includedir>
</busconfig>
XML
  lab_exec_mounted -- /usr/bin/dbus-daemon --config-file="$LAB_DIR/bus.conf" --nofork --nopidfile --nosyslog \
    > "$LAB_DIR/dbus.log" 2>&1 &
  lab_track $!; disown $!
  lab_wait 120 test -S "$LAB_DIR/run/dbus/system_bus_socket" || { _lab_die "the lab's system bus did not start: $(cat "$LAB_DIR/dbus.log")"; return 1; }
  lab_exec_mounted SYSTEMD_LOG_LEVEL=${LAB_RESOLVED_LOG_LEVEL:-info} SYSTEMD_LOG_TARGET=console -- \
    "$LAB_DIR/resolved/lib/systemd/systemd-resolved" > "$LAB_DIR/resolved.log" 2>&1 &
  lab_track $!; disown $!
  lab_wait 120 test -S "$LAB_DIR/run/systemd/resolve/io.systemd.Resolve" ||
    { _lab_die "systemd-resolved did not start: $(tail -n5 "$LAB_DIR/resolved.log")"; return 1; }
  # The bus and the resolver are the only processes in the desk now; they stay for the lab.
  ip netns pids "$LAB_DESK" >> "$LAB_DIR/desk-services"
  lab_resolvectl dns zl0 $LAB_NET_IP && lab_resolvectl default-route zl0 yes ||
    { _lab_die "systemd-resolved refused the physical link's DNS"; return 1; }
}

# lab_resolvectl ARG...: the real resolvectl in the desk, unrecorded (LAB_RESOLVER=real only).
lab_resolvectl() { lab_exec_mounted LANG=C SYSTEMD_COLORS=0 -- "$LAB_DIR/resolved/usr/bin/resolvectl" "$@"; }

# lab_down: stops every lab process (helpers and workers inside the namespaces too) and removes
# the namespaces and the folder.
lab_down() { [ -n "${LAB_DIR:-}" ] && [ -d "$LAB_DIR" ] || return 0; lab_ns_down "$LAB_DESK" "$LAB_NET"; }

# lab_worker MODE: what the fake worker does once it took over its TUN device and answer pipe:
# ready (answer, no traffic), ready-pump (answer and carry traffic), exit-after-ready,
# invalid-profile, worker-error, garbage, crash, hang, ignore-term; persist (makes the device
# persistent, then answers worker-error); hold-pipe-crash, hold-pipe-hang, hold-pipe-ignore-term
# (a process of its own keeps the pipe open, its pid in records/holder, then as crash, hang,
# ignore-term); dumpable and foreign-request ask for the devices without hardening or from
# another process (both must be refused). "real" runs the helper itself as its worker;
# "missing" leaves the path empty.
lab_worker() { echo "$1" > "$LAB_DIR/worker-mode"; }
lab_probe_mode() { echo "$1" > "$LAB_DIR/probe-mode"; }  # 204, 200, 302 or silent

# lab_probe_addresses IP...: what both DNS servers answer for the probe host (default: the probe
# server's two addresses).
lab_probe_addresses() {
  local ip
  [ $# -gt 0 ] || set -- $LAB_PROBE_IP $LAB_PROBE_IP6
  { for ip in "$@"; do echo "$ip $LAB_PROBE_HOST"; done; echo "$LAB_NET_IP $LAB_VLESS_HOST"; } > "$LAB_DIR/hosts"
  kill -HUP "$(cat "$LAB_DIR/dnsmasq-net.pid")"
  if [ "$LAB_RESOLVER" = real ]; then
    lab_resolvectl flush-caches
  else
    kill -HUP "$(cat "$LAB_DIR/dnsmasq-desk.pid")"
  fi
  sleep 0.1
}

# lab_helper [VAR=VALUE...]: runs the helper as pkexec would (root, PKEXEC_UID given by the
# caller, e.g. PKEXEC_UID=$LAB_UID) in the desk namespace, with the caller's stdin and stdout.
lab_helper() {
  local worker_bin=$LAB_HELPER_BIN mode
  mode=$(cat "$LAB_DIR/worker-mode")
  [ "$mode" = real ] || worker_bin=$LAB_TOOL
  rm -f "$LAB_DIR/usrlib/zarnik-vpn/zarnik-tunnel"
  [ "$mode" = missing ] || cp "$worker_bin" "$LAB_DIR/usrlib/zarnik-vpn/zarnik-tunnel"
  # The engine's data files, when the caller has them (LAB_ASSET_DIR).
  [ -n "${LAB_ASSET_DIR:-}" ] && cp -r "$LAB_ASSET_DIR"/. "$LAB_DIR/usrlib/zarnik-vpn/"
  cp "$LAB_HELPER_BIN" "$LAB_DIR/helper"
  printf 'mode_file=%s\nrecord_dir=%s\npump_socket=%s\nexit_after_ms=%s\nresolvectl_log=%s\n' "$LAB_DIR/worker-mode" \
    "$LAB_DIR/records" "$LAB_DIR/pump.sock" "${LAB_EXIT_AFTER_MS:-1500}" "$LAB_DIR/resolvectl.log" \
    > "$LAB_DIR/usrlib/zarnik-vpn/lab-worker.conf"
  chmod -R a+rX "$LAB_DIR/usrlib"
  # As installed: not readable by the user, so the worker is never dumpable (LAB_WORKER_FILE_MODE
  # stands in for a wrong install).
  [ "$mode" = missing ] || chmod "${LAB_WORKER_FILE_MODE:-0711}" "$LAB_DIR/usrlib/zarnik-vpn/zarnik-tunnel"
  # LAB_HELPER_PREFIX: a command that starts the helper, e.g. "$LAB_TOOL inherit --".
  lab_exec_mounted "$@" -- ${LAB_HELPER_PREFIX:-} "$LAB_DIR/helper"
}

# lab_exec_mounted [VAR=VALUE...] -- COMMAND [ARG...]: runs COMMAND in the desk namespace, in a
# mount namespace with the fakes over the helper's fixed paths and an environment of only VARs.
lab_exec_mounted() {
  local envs=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do envs+=("$1"); shift; done
  shift
  env -i "${envs[@]}" /usr/sbin/ip netns exec "$LAB_DESK" /bin/sh -c '
    set -e
    d=$1; shift
    mount -t overlay overlay -o lowerdir=$d/usrbin:/usr/bin /usr/bin
    mount -t overlay overlay -o lowerdir=$d/usrlib:/usr/lib /usr/lib
    mount --bind $d/resolv.conf /etc/resolv.conf
    mount --bind $d/passwd /etc/passwd
    mount --bind $d/ca/ca.crt /etc/ssl/certs/ca-certificates.crt
    if [ -d $d/resolved ]; then
      mount --bind $d/group /etc/group
      mount --bind $d/run /run
    fi
    exec "$@"' sh "$LAB_DIR" "$@"
}
