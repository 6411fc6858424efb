#!/bin/bash
# Latency probes against real listeners: a desk namespace whose default route leaves through a
# veth link (with another TUN default route of lower metric and half-default routes into that
# TUN, as a running tunnel leaves them) and a net namespace that answers, refuses or stays silent.
set -u
source "$(dirname "$0")/../lab/lib/ns.sh"
lab_need_root

ID=$$
DESK=zpl-desk-$ID
NET=zpl-net-$ID
lab_folder zarnik-ping-lab || exit 1
TMP=$LAB_DIR
trap 'lab_ns_down "$DESK" "$NET"' EXIT
trap 'exit 1' INT TERM HUP

d() { ip netns exec "$DESK" "$@"; }
n() { ip netns exec "$NET" "$@"; }

set -e
lab_ns_pair "$DESK" "$NET" zpl0 zpl1 10.77.0.1 10.77.0.2 fd77::1 fd77::2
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

n ip addr add 10.99.0.1/32 dev lo
n ip -6 addr add fd99::1/128 dev lo
for i in $(seq 2 10); do n ip addr add 10.99.0.$i/32 dev lo; done
# Forwarding stays off in the net namespace, so 10.88.0.0/16 is silently dropped there.

lab_bg "$NET" "$TMP/listen.out" "$PING_LAB_LISTEN" 10.99.0.1 7001 fd99::1 7001 10.99.0.9 7003 10.99.0.10 7003
lab_wait 120 grep -q ready "$TMP/listen.out" || { echo "listener did not start"; cat "$TMP/listen.out"; exit 1; }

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
no_tentative() { [ -z "$(d ip -6 addr show tentative)$(n ip -6 addr show tentative)" ]; }
lab_wait 5 no_tentative || true

set +e
export PING_LAB_IFINDEX=$(d cat /sys/class/net/zpl0/ifindex)
d unshare -m /bin/sh -c "mount --make-rprivate / && mount --bind '$TMP/hosts' /etc/hosts && \
  mount --bind '$TMP/resolv.conf' /etc/resolv.conf && exec '$PING_LAB_TESTS'"
