#!/usr/bin/env bash
# Fault injection: rounds of kill -9 of the client, kill -9 of the worker and SIGTERM of the
# helper at random moments of connect and of disconnect, with the helper's own worker and
# engine over VLESS. After every round nothing of the helper is left and the next connect works.
#   LAB_FAULT_ROUNDS=N (default 20; bench/lab_faults runs 100), LAB_RESOLVER=real for the real
#   systemd-resolved instead of the recording fake
source "$(dirname "$0")/lib/helper_run.sh"
t_setup
ROUNDS=${LAB_FAULT_ROUNDS:-20}
CONNECTED='\{"status":"connected","pingMs":[1-9][0-9]*\}'
LAB_PROFILE=$(vless_dns $LAB_VLESS_PORT '{"network":"tcp","security":"none"}')
RANDOM=${LAB_FAULT_SEED:-2026}

# The client: one process holding the write end of the helper's input and the read end of its
# output, as the window's tunnel client does. It sends the profile, logs what it reads, and asks
# for the disconnect (a second line) once "connected" came and $T_TMP/disconnect exists.
client_start() {
  rm -f "$T_TMP/cin" "$T_TMP/cout" "$T_TMP/out" "$T_TMP/disconnect"
  mkfifo "$T_TMP/cin" "$T_TMP/cout"
  : > "$T_TMP/out"
  lab_helper PKEXEC_UID=$LAB_UID < "$T_TMP/cin" > "$T_TMP/cout" 2> "$T_TMP/err" &
  H_PID=$!
  bash -c '
    exec 3> "$1/cin" 4< "$1/cout"
    printf "%s\n" "$2" >&3
    while IFS= read -r line <&4; do
      printf "%s\n" "$line" >> "$1/out"
      case $line in *connected*)
        while [ ! -e "$1/disconnect" ]; do sleep 0.02; done
        printf "\n" >&3 ;;
      esac
    done' client "$T_TMP" "$LAB_PROFILE" &
  C_PID=$!
  T_OWN_PIDS=$C_PID
  disown "$C_PID"  # its kill -9 is the point, not a notice
  H_START=$(date +%s%N)
}


# fault KIND: the fault, as soon as its target exists (the helper may still be starting, or
# the worker not started yet); nothing when the helper ended first. Sets FAULT_DONE.
fault() {
  local i p
  FAULT_DONE=0
  for i in $(seq 150); do
    case $1 in
      client) kill -KILL "$C_PID" 2>/dev/null && FAULT_DONE=1 ;;
      worker) for p in $(lab_user_pids); do kill -KILL "$p" 2>/dev/null && FAULT_DONE=1; done ;;
      helper) p=$(h_pid); [ -n "$p" ] && kill -TERM "$p" 2>/dev/null && FAULT_DONE=1 ;;
    esac
    [ $FAULT_DONE = 1 ] && return
    kill -0 "$H_PID" 2>/dev/null || return
    sleep 0.02
  done
}

# Waits for the helper to end (it must, whatever the fault), then for the client.
round_finish() {
  local i
  for i in $(seq 200); do kill -0 "$H_PID" 2>/dev/null || break; sleep 0.05; done
  if kill -0 "$H_PID" 2>/dev/null; then
    t_fail "helper still running 10 s after the fault"
    kill -KILL "$H_PID" 2>/dev/null
    for p in $(ip netns pids "$LAB_DESK"); do
      lab_is_service "$p" || kill -KILL "$p" 2>/dev/null
    done
  fi
  wait "$H_PID" 2>/dev/null
  touch "$T_TMP/disconnect"
  kill -KILL "$C_PID" 2>/dev/null
  while kill -0 "$C_PID" 2>/dev/null; do sleep 0.02; done
  T_OWN_PIDS=
  H_PID=
  H_ELAPSED_MS=$((($(date +%s%N) - H_START) / 1000000))
}

declare -A COUNT
clean=0
reconnected=0
applied=0
missed=0
kinds=(client worker helper)
for round in $(seq "$ROUNDS"); do
  kind=${kinds[$((round % 3))]}
  phase=$([ $((RANDOM % 2)) = 0 ] && echo connect || echo disconnect)
  # A connect here takes about 150 ms to "connected", a disconnect about 50 ms.
  if [ $phase = connect ]; then delay_ms=$((RANDOM % 250)); else delay_ms=$((RANDOM % 60)); fi
  t_case "round $round: $kind during $phase after $delay_ms ms"
  lab_worker real
  client_start
  if [ $phase = disconnect ]; then
    h_wait_record "$T_TMP/out" connected 20 || t_fail "never connected"
    touch "$T_TMP/disconnect"
  fi
  sleep "$(printf '0.%03d' "$delay_ms")"
  fault $kind
  if [ $FAULT_DONE = 1 ]; then applied=$((applied + 1)); else missed=$((missed + 1)); fi
  round_finish
  T_STOPPED_MIDWAY=$([ $phase = connect ] && echo 1)
  expect_clean
  T_STOPPED_MIDWAY=
  [ $T_CASE_OK = 1 ] && clean=$((clean + 1))
  COUNT[$kind-$phase]=$((${COUNT[$kind-$phase]:-0} + 1))
  # The next connect works, and leaves nothing either.
  t_reset
  lab_worker real
  h_start PKEXEC_UID=$LAB_UID
  h_send "$LAB_PROFILE"
  h_wait_lines 1 20 || t_fail "next connect: no answer"
  h_finish 5
  ok_before=$T_CASE_OK
  expect_run 0 "$CONNECTED"
  [ $T_CASE_OK = 1 ] && [ $ok_before = 1 ] && reconnected=$((reconnected + 1))
  t_end
done
printf 'fault rounds: %d; ' "$ROUNDS"
for k in "${!COUNT[@]}"; do printf '%s %d, ' "$k" "${COUNT[$k]}"; done
printf 'faults landed %d (the target had ended by itself in %d), clean after the fault %d, next connect worked %d\n' \
  "$applied" "$missed" "$clean" "$reconnected"
