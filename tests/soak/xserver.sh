# shellcheck shell=bash disable=SC2034
# A private X server for a test run (sourced by the window soak and scripts/screenshot).
#
# The server picks a free display number itself (-displayfd): the kernel refuses a second
# listener on the abstract socket of a number in the same network namespace, so two servers
# started this way never take the same one. Lock files are not used (-displayfd writes none).
# The server does not reset: a server that resets whenever its last client leaves drops a client
# that connects during the reset ("could not connect to display"), and the soak's short X
# queries leave it without clients many times while the window starts.

# wait_until SECONDS PID COMMAND...: runs COMMAND every 0.1 s until it succeeds (status 0), the
# process PID ends (status 2) or SECONDS pass (status 1).
wait_until() {
  local end=$((SECONDS + $1)) pid=$2
  shift 2
  while :; do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || return 2
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}

x_announced() { [[ $(head -n1 "$1" 2>/dev/null) =~ ^[0-9]+$ ]]; }
# In the background, so that a signal to the script is handled while a try waits.
x_answers() {
  timeout -k 1 2 "$@" >/dev/null 2>&1 &
  wait $!
}

# x_start DIR SERVER [ARG...]: starts the X server program SERVER with ARGs, its output in
# DIR/x.log (x_log); sets x_pid and exports DISPLAY when it has announced its number. On failure
# sets x_error and returns 1.
x_start() {
  local dir=$1 server=$2 status=0
  shift 2
  x_log="$dir/x.log"
  "$server" -displayfd 3 -nolisten tcp -noreset "$@" 3>"$dir/x-display" >"$x_log" 2>&1 </dev/null &
  x_pid=$!
  wait_until 10 "$x_pid" x_announced "$dir/x-display" || status=$?
  case $status in
    0) DISPLAY=":$(head -n1 "$dir/x-display")" && export DISPLAY ;;
    1) x_error="the X server announced no display within 10 s" ;;
    *) x_error="the X server ended at start: $(tail -n 5 "$x_log")" ;;
  esac
  [ "$status" -eq 0 ]
}

# x_wait_answer SECONDS PROBE...: waits until PROBE, a client of $DISPLAY run as the test's own
# clients are, connects and gets an answer (each try bounded to 2 s). On failure sets x_error
# and returns 1.
x_wait_answer() {
  local seconds=$1 status=0
  shift
  wait_until "$seconds" "$x_pid" x_answers "$@" || status=$?
  case $status in
    0) ;;
    1) x_error="the display $DISPLAY did not answer within $seconds s" ;;
    *) x_error="the X server of $DISPLAY ended before it answered: $(tail -n 5 "$x_log")" ;;
  esac
  [ "$status" -eq 0 ]
}
