#!/bin/bash
# Latency probes against real listeners: a desk namespace whose default route leaves through a
# veth link (with another TUN default route of lower metric and half-default routes into that
# TUN, as a running tunnel leaves them) and a net namespace that answers, refuses or stays silent.
set -u
[ "$(id -u)" = 0 ] || { echo "SKIP: the lab needs root"; exit 77; }

ID=$$
DESK=zpl-desk-$ID
NET=zpl-net-$ID
TMP=$(mktemp -d /tmp/zarnik-ping-lab.XXXXXX)
LISTEN_PID=

cleanup() {
  local rc=$?
  set +e
  [ -n "$LISTEN_PID" ] && kill -KILL "$LISTEN_PID" 2>/dev/null && wait "$LISTEN_PID" 2>/dev/null
  ip netns del "$DESK" 2>/dev/null
  ip netns del "$NET" 2>/dev/null
  rm -rf "$TMP"
  exit $rc
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

d() { ip netns exec "$DESK" "$@"; }
n() { ip netns exec "$NET" "$@"; }

set -e
ip netns add "$DESK"
ip netns add "$NET"
ip link add zpl0 netns "$DESK" type veth peer name zpl1 netns "$NET"
d ip link set lo up
d ip addr add 10.77.0.1/24 dev zpl0
d ip -6 addr add fd77::1/64 dev zpl0 nodad
# No duplicate address detection: the first probe must not wait for a tentative address.
d sysctl -qw net.ipv6.conf.zpl0.accept_dad=0
d ip link set zpl0 up
d ip route add default via 10.77.0.2 dev zpl0 metric 100
d ip -6 route add default via fd77::2 dev zpl0 metric 100
# Another tunnel: a TUN default route with the lowest metric, and half-default routes into it.
d ip tuntap add dev zpltun mode tun
d ip link set zpltun up
d ip route add default dev zpltun metric 10
d ip route add 0.0.0.0/1 dev zpltun
d ip route add 128.0.0.0/1 dev zpltun
d ip -6 route add ::/1 dev zpltun
d ip -6 route add 8000::/1 dev zpltun

n ip link set lo up
n ip addr add 10.77.0.2/24 dev zpl1
n ip -6 addr add fd77::2/64 dev zpl1 nodad
n sysctl -qw net.ipv6.conf.zpl1.accept_dad=0
n ip link set zpl1 up
n ip addr add 10.99.0.1/32 dev lo
n ip -6 addr add fd99::1/128 dev lo
for i in $(seq 2 10); do n ip addr add 10.99.0.$i/32 dev lo; done
# Forwarding stays off in the net namespace, so 10.88.0.0/16 is silently dropped there.

# Started without the shell function: $! must be the listener itself (ip execs it), or the kill
# in cleanup would end only a subshell and leave the listener holding our descriptors.
ip netns exec "$NET" "$PING_LAB_LISTEN" 10.99.0.1 7001 fd99::1 7001 10.99.0.9 7003 10.99.0.10 7003 > "$TMP/listen.out" 2>&1 &
LISTEN_PID=$!
for _ in $(seq 50); do grep -q ready "$TMP/listen.out" 2>/dev/null && break; sleep 0.1; done
grep -q ready "$TMP/listen.out" || { echo "listener did not start"; cat "$TMP/listen.out"; exit 1; }

{
  echo "10.99.0.1 answer.zpl.test"
  echo "fd99::1 answer.zpl.test"
  for i in $(seq 1 10); do echo "10.99.0.$i ten.zpl.test"; done
  echo "127.0.0.1 localhost"
} > "$TMP/hosts"
# DNS goes to an address that never answers.
echo "nameserver 10.88.0.1" > "$TMP/resolv.conf"
echo "options timeout:5 attempts:1" >> "$TMP/resolv.conf"

# Fixed neighbours: the first probe of a case must not wait on address resolution.
DESK_MAC=$(d cat /sys/class/net/zpl0/address)
NET_MAC=$(n cat /sys/class/net/zpl1/address)
d ip neigh replace 10.77.0.2 lladdr "$NET_MAC" dev zpl0 nud permanent
d ip -6 neigh replace fd77::2 lladdr "$NET_MAC" dev zpl0 nud permanent
n ip neigh replace 10.77.0.1 lladdr "$DESK_MAC" dev zpl1 nud permanent
n ip -6 neigh replace fd77::1 lladdr "$DESK_MAC" dev zpl1 nud permanent
for _ in $(seq 50); do
  [ -z "$(d ip -6 addr show tentative)$(n ip -6 addr show tentative)" ] && break
  sleep 0.1
done

set +e
export PING_LAB_IFINDEX=$(d cat /sys/class/net/zpl0/ifindex)
d unshare -m /bin/sh -c "mount --make-rprivate / && mount --bind '$TMP/hosts' /etc/hosts && \
  mount --bind '$TMP/resolv.conf' /etc/resolv.conf && exec '$PING_LAB_TESTS'"
