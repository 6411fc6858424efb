# The lab's ground: two network namespaces joined by a veth pair, processes started inside them
# and tracked, waits on conditions, and one teardown that removes all of it.
# Every lab sources this (through the lab it runs); LAB_DIR is the lab's folder and holds the
# list of the processes it started (LAB_DIR/pids).

_lab_die() { echo "lab: $*" >&2; return 1; }

# lab_folder PREFIX: a fresh folder for the lab's files in LAB_DIR (world-readable: the helper's
# worker and the lab's daemons run as other users).
lab_folder() {
  LAB_DIR=$(mktemp -d "/tmp/$1.XXXXXX") || return 1
  chmod 755 "$LAB_DIR"
  : > "$LAB_DIR/pids"
}

# lab_wait SECONDS COMMAND...: true as soon as COMMAND succeeds (tried every 0.1 s).
lab_wait() {
  local tries=$(($1 * 10))
  shift
  while [ $tries -gt 0 ]; do
    "$@" 2>/dev/null && return 0
    tries=$((tries - 1))
    sleep 0.1
  done
  return 1
}

_lab_port_open() { ip netns exec "$1" bash -c "exec 3<>/dev/tcp/$2/$3"; }
# lab_wait_port NS IP PORT: waits for a listener (up to 120 s: a busy machine starts things slowly).
lab_wait_port() { lab_wait 120 _lab_port_open "$@" || _lab_die "nothing listens on $2:$3 in $1"; }

# lab_track PID: the lab's teardown ends this process. Its start time goes with it: a process that
# ended before the teardown leaves its pid free, and on a busy machine the pid soon belongs to
# another program (another test's engine, say), which the teardown must leave alone.
lab_track() {
  local st
  st=$(lab_start_time "$1") && echo "$1 $st" >> "$LAB_DIR/pids"
  return 0
}
# lab_start_time PID: when the process started (clock ticks since boot); fails once it is gone.
lab_start_time() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  set -- ${stat##*) }
  echo "${20}"
}

# lab_bg NS LOG COMMAND...: COMMAND in namespace NS (ip execs it, so the pid is the command's),
# output to LOG, tracked; LAB_BG_PID is its pid.
lab_bg() {
  local ns=$1 log=$2
  shift 2
  ip netns exec "$ns" "$@" > "$log" 2>&1 &
  LAB_BG_PID=$!
  lab_track $LAB_BG_PID
  disown $LAB_BG_PID
}

# lab_ns_pair NS_A NS_B LINK_A LINK_B IP_A IP_B IP6_A IP6_B: two namespaces, loopback up, joined
# by a veth link (LINK_A in NS_A, LINK_B in NS_B) with an IPv4 /24 and an IPv6 /64 on each end.
# No duplicate address detection, not even for the link-local addresses: no address stays
# tentative, so a first packet never waits for one.
lab_ns_pair() {
  local a=$1 b=$2 la=$3 lb=$4
  ip netns add "$a" && ip netns add "$b" || return 1
  ip link add "$la" netns "$a" type veth peer name "$lb" netns "$b" || return 1
  ip -n "$a" link set lo up && ip -n "$b" link set lo up || return 1
  ip netns exec "$a" sysctl -qw "net.ipv6.conf.$la.accept_dad=0" &&
    ip netns exec "$b" sysctl -qw "net.ipv6.conf.$lb.accept_dad=0" || return 1
  ip -n "$a" addr add "$5/24" dev "$la" && ip -n "$a" addr add "$7/64" dev "$la" nodad &&
    ip -n "$a" link set "$la" up || return 1
  ip -n "$b" addr add "$6/24" dev "$lb" && ip -n "$b" addr add "$8/64" dev "$lb" nodad &&
    ip -n "$b" link set "$lb" up || return 1
}

# lab_ns_down NS...: ends the tracked processes and everything left inside the namespaces,
# removes the namespaces, their /etc/netns files and LAB_DIR. Runs to its end whatever the
# caller's shell options; safe to call twice.
lab_ns_down() {
  local - p ns
  set +eu
  for ns in "$@"; do
    for p in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$p" 2>/dev/null; done
  done
  if [ -n "${LAB_DIR:-}" ] && [ -f "$LAB_DIR/pids" ]; then
    while read -r p st; do
      [ "$(lab_start_time "$p")" = "$st" ] && kill -KILL "$p" 2>/dev/null
    done < "$LAB_DIR/pids"
  fi
  for ns in "$@"; do
    ip netns del "$ns" 2>/dev/null
    rm -rf "/etc/netns/$ns"
  done
  [ -n "${LAB_DIR:-}" ] && rm -rf "$LAB_DIR"
  unset LAB_DIR
  return 0
}

# lab_sweep PREFIX: removes namespaces PREFIX<pid>... left by a run that was killed before its
# teardown (its process is gone).
lab_sweep() {
  local ns owner p
  for ns in $(ip netns list | grep -oE "^$1[0-9]+"); do
    owner=${ns#$1}
    kill -0 "$owner" 2>/dev/null && continue
    for p in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$p" 2>/dev/null; done
    ip netns del "$ns" 2>/dev/null
    rm -rf "/etc/netns/$ns"
  done
}

# lab_need_root: skips the test (ctest's skip status 77) unless it runs as root.
lab_need_root() { [ "$(id -u)" = 0 ] || { echo "SKIP: the lab needs root"; exit 77; }; }
