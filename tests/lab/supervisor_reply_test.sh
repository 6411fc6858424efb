#!/usr/bin/env bash
# A caller that stops reading the helper's output: the reply waits for room in the caller's full
# pipe only while the run lasts and at most its own limit (5 s), so closing the input, SIGTERM or
# that limit still end the run with routes and DNS taken back; a reader that drains the pipe in
# time still gets the line.
source "$(dirname "$0")/lib/helper_run.sh"
t_setup
CONNECTED='\{"status":"connected","pingMs":[1-9][0-9]*\}'

# full_start: as h_start, with the output a pipe that is full before the helper writes to it;
# this shell holds its reading end (H_FULL) and reads nothing.
full_start() {
  rm -f "$T_TMP/in" "$T_TMP/full" "$T_TMP/out" "$T_TMP/err"
  mkfifo "$T_TMP/in" "$T_TMP/full"
  exec {H_FULL}<> "$T_TMP/full"
  "$LAB_TOOL" fill "$T_TMP/full" > "$T_TMP/filled" || t_fail "the pipe could not be filled"
  : > "$T_TMP/out"
  SERVED=$(grep -c '^served 204' "$LAB_DIR/probe.log")
  lab_helper PKEXEC_UID=$LAB_UID < "$T_TMP/in" > "$T_TMP/full" 2> "$T_TMP/err" &
  H_PID=$!
  exec {H_IN}> "$T_TMP/in"
  H_START=$(date +%s%N)
}

# proved: the traffic proof had its answer; the helper's next step is the reply.
proved() { [ "$(grep -c '^served 204' "$LAB_DIR/probe.log")" -gt "$SERVED" ]; }

# The stop while the reply waits: the run ends at once (input closed or SIGTERM: status 0, no
# line); nobody stops it: the reply is dropped after its limit and the run ends as a failure
# (status 1; its error line cannot be written either).
while IFS='|' read -r stop rc max_ms; do
  t_case "full output pipe, then $stop"
  full_start
  h_send "$PROFILE"
  lab_wait 120 proved || t_fail "the proof had no answer"
  t0=$(date +%s%N)
  case $stop in
    sigterm) kill -TERM "$(h_pid)" ;;
    'input closed') h_close ;;
  esac
  if h_wait_record "$LAB_DIR/resolvectl.log" '^revert' $((max_ms / 1000 + 5)); then
    undo_ms=$((($(date +%s%N) - t0) / 1000000))
    [ "$undo_ms" -le "$max_ms" ] || t_fail "DNS reverted after $undo_ms ms"
  else
    t_fail "DNS not reverted"
  fi
  h_finish $((max_ms / 1000 + 8))
  [ "$H_RC" = "$rc" ] || t_fail "exit status $H_RC, wanted $rc"
  exec {H_FULL}<&-
  t_end
done <<TABLE
input closed|0|3000
sigterm|0|3000
nothing|1|8000
TABLE

t_case "full output pipe drained after a second"
full_start
h_send "$PROFILE"
lab_wait 120 proved || t_fail "the proof had no answer"
sleep 1  # the reader takes its time, within the reply's limit
cat <&$H_FULL > "$T_TMP/drained" &
reader=$!
h_wait_record "$T_TMP/drained" '"connected"' 5 || t_fail "the line never came"
kill "$reader"
wait "$reader" 2> /dev/null
exec {H_FULL}<&-
kill -0 "$H_PID" 2> /dev/null || t_fail "the helper ended while connected"
h_finish 5
[ "$H_RC" = 0 ] || t_fail "exit status $H_RC, wanted 0"
line=$(tr -d x < "$T_TMP/drained")
[[ "$line" =~ ^$CONNECTED$ ]] || t_fail "drained '$line'"
[ "$(tr -cd x < "$T_TMP/drained" | wc -c)" = "$(cat "$T_TMP/filled")" ] || t_fail "bytes before the line differ"
t_end
