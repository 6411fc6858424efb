#!/usr/bin/env bash
# The worker's program as installed. A worker that its user can trace before it hardens can be
# made to share its descriptor table with a clone that stays dumpable, and the TUN device it is
# handed later can be copied out of that clone. So the helper runs a worker only from a program
# that only root may change or read, checked on the open file that it then runs; an attacker of
# the calling user, doing just that to every new worker, takes nothing in any install mode.
source "$(dirname "$0")/lib/helper_run.sh"
t_setup
WORKER=/usr/lib/zarnik-vpn/zarnik-tunnel

# Modes that are refused before any worker starts (the fake worker would record its start).
while read -r mode why; do
  t_case "worker program of mode $mode refused"
  lab_worker ready-pump
  LAB_WORKER_FILE_MODE=$mode h_start PKEXEC_UID=$LAB_UID
  h_send "$PROFILE"
  h_wait_lines 1 10
  h_finish 5
  expect_run 1 "$(error_line install_unsafe "$WORKER: mode $mode, $why by other users")"
  [ ! -e "$LAB_DIR/records/worker-state" ] || t_fail "a worker was started"
  t_end
done <<TABLE
0755 readable
0744 readable
0715 readable
0713 writable
0731 writable
TABLE

t_case "worker program of mode 0711 accepted"
lab_worker ready-pump
LAB_WORKER_FILE_MODE=0711 h_start PKEXEC_UID=$LAB_UID
h_send "$PROFILE"
h_wait_lines 1 10
h_finish 5
expect_run 0 '\{"status":"connected","pingMs":[1-9][0-9]*\}'
t_end

# The attack, with the helper's own worker, for every connect: as installed (0711) it cannot
# attach; installed readable (0755) no worker is started. A canary (a dumpable process of the
# user) proves that the attack itself works here.
t_need_engine
CONNECTS=${LAB_INJECT_CONNECTS:-6}

# attacker_done OUT: every process of the user but the attacker has been tried by it (a "pid"
# line in its output) or has ended (a zombie, such as the canary's clone, cannot be attacked).
# Each connect waits for that before it ends, so the attacker is sure to see every worker however
# slowly it polls. Once it has attached, the case fails anyway and its clone is never tried.
attacker_done() {
  local p
  grep -q ' attached$' "$1" && return 0
  for p in $(lab_user_pids); do
    [ "$p" = "$attacker" ] || grep -q "^pid $p " "$1" || return 1
  done
}

for file_mode in 0711 0755; do
  setpriv --reuid="$LAB_UID" --regid="$LAB_UID" --clear-groups sleep 600 9< /dev/null &
  canary=$!
  "$LAB_TOOL" inject "$LAB_UID" "$T_TMP/inject-$file_mode" "$canary" > "$T_TMP/inject-$file_mode.out" &
  attacker=$!
  T_OWN_PIDS="$attacker $canary"
  T_KEEP_PIDS="$attacker $canary"
  h_wait_record "$T_TMP/inject-$file_mode.out" . 10
  if grep -qx unsupported "$T_TMP/inject-$file_mode.out"; then
    kill -KILL "$attacker" "$canary"
    echo "SKIP: the attack is written for x86-64"
    exit 77
  fi
  # Attacked, the canary holds its clone (a zombie once killed) until it ends itself.
  kill -KILL "$canary"
  wait "$canary" 2> /dev/null
  T_OWN_PIDS=$attacker
  T_KEEP_PIDS=$attacker
  for i in $(seq "$CONNECTS"); do
    t_case "connect $i with the worker program of mode $file_mode and an attacker"
    lab_worker real
    LAB_WORKER_FILE_MODE=$file_mode h_start PKEXEC_UID=$LAB_UID
    h_send "$(vless "$LAB_VLESS_PORT" '{"network":"tcp","security":"none"}')"
    h_wait_lines 1 20 || t_fail "no answer"
    lab_wait 60 attacker_done "$T_TMP/inject-$file_mode.out" || t_fail "the attacker did not get to the worker"
    h_finish 5
    if [ $file_mode = 0711 ]; then
      expect_run 0 '\{"status":"connected","pingMs":[1-9][0-9]*\}'
    else
      expect_run 1 "$(error_line install_unsafe "$WORKER: mode 0755, readable by other users")"
    fi
    t_end
  done
  kill -TERM "$attacker"
  wait "$attacker"
  T_OWN_PIDS=
  T_KEEP_PIDS=
  t_case "nothing taken by the attacker, worker program of mode $file_mode"
  report=$(tr '\n' ';' < "$T_TMP/inject-$file_mode")
  grep -qx 'canary ok' "$T_TMP/inject-$file_mode" || t_fail "the attack does not work here: $report"
  grep -qx 'attached 0' "$T_TMP/inject-$file_mode" || t_fail "attached to a worker: $report"
  ! grep -Eqv '^(canary|processes|attached) ' "$T_TMP/inject-$file_mode" || t_fail "taken: $report"
  seen=$(sed -n 's/^processes //p' "$T_TMP/inject-$file_mode")
  if [ $file_mode = 0711 ]; then
    [ "${seen:-0}" -ge "$CONNECTS" ] || t_fail "the attacker saw ${seen:-no} workers: $report"
  else
    [ "${seen:-0}" = 0 ] || t_fail "workers were started: $report"
  fi
  echo "  attacker, mode $file_mode: $report"
  t_end
done
