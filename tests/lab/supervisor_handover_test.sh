#!/usr/bin/env bash
# The worker holds its TUN device and answer pipe only once it has hardened: what a process of
# the calling user can take from the workers, whom the supervisor hands the devices to, and a
# device made persistent by its holder going with the helper all the same.
source "$(dirname "$0")/lib/helper_run.sh"
t_setup

# The hand-over is refused to a worker that did not harden and to any other process.
while read -r mode; do
  t_case "hand-over asked by $mode"
  lab_worker "$mode"
  h_start PKEXEC_UID=$LAB_UID
  h_send "$PROFILE"
  h_wait_lines 1 10
  h_finish 5
  expect_run 1 "$(error_line core_tunnel_failed)"
  [ "$(cat "$LAB_DIR/records/handover" 2>/dev/null)" = refused ] || t_fail "hand-over: $(cat "$LAB_DIR/records/handover" 2>/dev/null)"
  [ "$H_ELAPSED_MS" -le 3000 ] || t_fail "took $H_ELAPSED_MS ms"
  t_end
done <<TABLE
dumpable
foreign-request
TABLE

t_case "device made persistent by the worker"
lab_worker persist
h_start PKEXEC_UID=$LAB_UID
h_send "$PROFILE"
h_wait_lines 1 10
h_finish 5
expect_run 1 "$(error_line core_tunnel_failed)"
[ "$(cat "$LAB_DIR/records/persist" 2>/dev/null)" = set ] || t_fail "the worker could not set the device persistent"
t_end  # the device must be gone

# A program of the user copies descriptors out of every new worker during many connects, with
# the helper installed as it should be. (Installed readable, the helper starts no worker at all:
# supervisor_install_test.sh.)
t_need_engine
CONNECTS=${LAB_GRAB_CONNECTS:-12}
file_mode=0711
"$LAB_TOOL" grab "$LAB_UID" "$T_TMP/grab-$file_mode" &
grabber=$!
T_OWN_PIDS=$grabber
sleep 0.3
for i in $(seq "$CONNECTS"); do
  t_case "connect $i with the helper mode $file_mode and a grabber"
  T_KEEP_PIDS="$grabber"
  lab_worker real
  LAB_WORKER_FILE_MODE=$file_mode h_start PKEXEC_UID=$LAB_UID
  h_send "$(vless "$LAB_VLESS_PORT" '{"network":"tcp","security":"none"}')"
  h_wait_lines 1 20 || t_fail "no answer"
  h_finish 5
  expect_run 0 '\{"status":"connected","pingMs":[1-9][0-9]*\}'
  t_end
done
kill -TERM "$grabber"
wait "$grabber"
T_OWN_PIDS=
T_KEEP_PIDS=
t_case "nothing taken from the workers, helper mode $file_mode"
report=$(tr '\n' ';' < "$T_TMP/grab-$file_mode")
grep -qx 'canary ok' "$T_TMP/grab-$file_mode" || t_fail "the grabber cannot copy descriptors here: $report"
seen=$(sed -n 's/^processes //p' "$T_TMP/grab-$file_mode")
[ "${seen:-0}" -ge "$CONNECTS" ] || t_fail "the grabber saw ${seen:-no} processes: $report"
! grep -Eq '^(tun|pipe)' "$T_TMP/grab-$file_mode" || t_fail "taken: $report"
! grep -q 'via socket' "$T_TMP/grab-$file_mode" || t_fail "taken: $report"
echo "  grabber, mode $file_mode: $report"
t_end
