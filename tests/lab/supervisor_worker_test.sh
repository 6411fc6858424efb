#!/usr/bin/env bash
# The supervisor and its worker: how the worker is started, each kind of answer, and stops
# while it starts, in the lab with the fake worker at the worker path.
source "$(dirname "$0")/lib/helper_run.sh"
t_setup

# Answers of the worker and what the supervisor reports for each.
while read -r mode code max_ms; do
  t_case "worker answers $mode"
  lab_worker "$mode"
  h_start PKEXEC_UID=$LAB_UID
  h_send "$PROFILE"
  h_wait_lines 1 15
  h_finish 5
  expect_run 1 "$(error_line "$code")"
  [ "$H_ELAPSED_MS" -le "$max_ms" ] || t_fail "took $H_ELAPSED_MS ms"
  t_end
done <<TABLE
invalid-profile profile_unsupported 3000
worker-error core_tunnel_failed 3000
garbage core_tunnel_failed 3000
crash core_tunnel_failed 3000
hang core_start_timeout 12000
TABLE

t_case "no program at the worker path"
lab_worker missing
h_start PKEXEC_UID=$LAB_UID
h_send "$PROFILE"
h_wait_lines 1 10
h_finish 5
expect_run 1 "$(error_line core_start_failed)"
t_end

# The device has one queue for each of the engine's loops (the cores less a quarter, at least
# one left free, at most 16); the worker holds them from descriptor 3 on.
CORES=$(getconf _NPROCESSORS_ONLN)
SPARE=$((CORES / 4 > 1 ? CORES / 4 : 1))
QUEUES=$((CORES > SPARE ? CORES - SPARE : 1))
[ "$QUEUES" -le 16 ] || QUEUES=16
QUEUE_FDS=$(for ((i = 0; i < QUEUES; i++)); do echo "$((3 + i))=/dev/net/tun"; done)
QUEUE_LIST=$(seq -s, 3 $((2 + QUEUES)))

t_case "worker started with exact credentials, environment and descriptors"
lab_worker worker-error
h_start PKEXEC_UID=$LAB_UID
h_send "$PROFILE"
h_wait_lines 1 10
h_finish 5
expect_run 1 "$(error_line core_tunnel_failed)"
want=$(cat <<WANT
uid=$LAB_UID euid=$LAB_UID gid=$LAB_UID egid=$LAB_UID
groups=0
pdeathsig=9
cwd=/
fd3_iff=zarnik-vpn
stdin_bytes=${#PROFILE}
fds at start:
0=memfd
1=/dev/null
2=/dev/null
3=socket
fds after the hand-over:
0=memfd
1=pipe
2=/dev/null
$QUEUE_FDS
env:
PATH=/usr/sbin:/usr/bin
ZARNIK_ENGINE_ASSETS=/usr/lib/zarnik-vpn
ZARNIK_ENGINE_TUN_FD=$QUEUE_LIST
ZARNIK_BOOTSTRAP_DNS=$LAB_NET_IP
WANT
)
got=$(cat "$LAB_DIR/records/worker-start")
[ "$got" = "$want" ] || t_fail "worker start record differs: $(diff <(echo "$want") <(echo "$got") | tr '\n' ' ')"
[ "$(cat "$LAB_DIR/records/worker-stdin")" = "$PROFILE" ] || t_fail "worker input differs"
t_end

# The stop while the worker starts: no line, network closed, worker ended, status 0.
t_case "input closed while the worker starts"
h_start_hung_worker
h_finish 5
expect_run 0
grep -qx 'routes=0' "$LAB_DIR/records/worker-term" || t_fail "worker not stopped by SIGTERM"
t_end

t_case "SIGTERM while the worker starts"
h_start_hung_worker
h_term
h_wait_lines 1 3
h_finish 5
expect_run 0
t_end

t_case "worker answers ready, route set-up stopped by a failing resolvectl"
echo domain > "$LAB_DIR/resolvectl.fail"
lab_worker ready
h_start PKEXEC_UID=$LAB_UID
h_send "$PROFILE"
h_wait_lines 1 10
h_finish 5
expect_run 1 "$(error_line network_config_failed 'systemd-resolved \(domain\): exit status 1')"
got=$(tr '\n' ' ' < "$LAB_DIR/resolvectl.log")
[ "$got" = "dns|zl0| dns|zarnik-vpn|198.18.0.2| domain|zarnik-vpn|~.| revert|zarnik-vpn| " ] || t_fail "resolvectl calls: $got"
t_end
