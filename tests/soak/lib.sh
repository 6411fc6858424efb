# shellcheck shell=bash disable=SC2034
# The pieces every run of the real window shares (sourced by window_soak.sh and hostile_run.sh):
# its own namespaces, the X server, session bus and settings portal, the demo service on loopback
# port 443 under the test authority, the client from the build with its private folders, its
# window, its close and end, and its sanitizer reports. Messages start with "$run_name: ".
# The stand-ins of the runs' own tests: ZARNIK_SOAK_CLIENT (the client), ZARNIK_SOAK_XSERVER (Xvfb).

soak_lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
run_name=${run_name:-soak}

# run_in_namespaces SCRIPT ARG...: outside, runs SCRIPT again in network, mount and process
# namespaces of its own and ends with its status (never returns); inside, returns. The service
# takes port 443 on loopback; the X server's sockets (abstract, and the file in /tmp/.X11-unix
# over which the run mounts its own folder) and the bus's are seen by no other server or client
# on the machine; and whatever way the run ends, everything it started ends with it: the kernel
# ends a process namespace with its first process.
run_in_namespaces() {
  local script=$1
  shift
  if [ -z "${ZARNIK_SOAK_INSIDE:-}" ]; then
    export ZARNIK_SOAK_INSIDE=1
    local ns=(--net --mount --pid --fork --mount-proc --kill-child=TERM) status
    [ "$(id -u)" -eq 0 ] || ns=(--user --map-root-user "${ns[@]}")
    # unshare is killed when this shell ends, however it ends, and its child then gets TERM.
    setpriv --pdeathsig KILL -- unshare "${ns[@]}" -- bash "$script" "$@" &
    unshare_pid=$!
    # unshare holds TERM and INT back until its child ends: they go to the run's first process.
    # shellcheck disable=SC2317  # run by the trap
    pass_on() {
      local first
      first=$(pgrep -P "$unshare_pid" || true)
      if [ -n "$first" ]; then kill -TERM "$first"; else kill -KILL "$unshare_pid"; fi
    }
    trap pass_on INT TERM HUP
    while :; do
      status=0
      wait "$unshare_pid" || status=$?
      kill -0 "$unshare_pid" 2>/dev/null || exit "$status"
    done
  fi
  [ "$$" -eq 1 ] || { echo "$run_name: not the first process of its own process namespace" >&2; exit 1; }
  /usr/sbin/ip link set lo up
  [ -d /tmp/.X11-unix ] || mkdir -m 1777 /tmp/.X11-unix
  mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
  # The X server compiles its keymap to /var/lib/xkb/server-DISPLAY.xkm, and the servers of runs
  # beside this one have the same display number in their own network namespaces: a folder of
  # its own, or two servers write one file and one of them fails to start.
  if [ -d /var/lib/xkb ]; then mount -t tmpfs -o mode=0755 tmpfs /var/lib/xkb; fi
}

# shellcheck source-path=SCRIPTDIR
. "$soak_lib/xserver.sh"

# Waits up to $1 tenths of a second for every other process of this namespace to be gone.
others_gone() {
  local i
  for ((i = 0; i < $1; i++)); do
    kill -s 0 -- -1 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}

# Every other process of this namespace is asked to end, then killed. No error stops it.
cleanup() {
  set +e
  trap - EXIT INT TERM HUP
  kill -s TERM -- -1 2>/dev/null
  others_gone 50 || { kill -s KILL -- -1 2>/dev/null; others_gone 20; }
  rm -rf "$work"
}

# Says why the run failed, with the last lines of the client's standard error and of the files
# the run names in $fail_logs, and ends it.
fail_logs=()
fail() {
  local f
  echo "$run_name: $*" >&2
  for f in "$work/client.err" "${fail_logs[@]}"; do
    [ -s "$f" ] || continue
    echo "--- ${f#"$work"/} (last lines)" >&2
    tail -n 40 "$f" >&2
  done
  exit 1
}

# run_setup BUILD: checks what the run needs, makes its work folder ($work) and its clean-up.
run_setup() {
  build=$1
  client_bin=${ZARNIK_SOAK_CLIENT:-$build/src/zarnik-vpn}
  xserver=${ZARNIK_SOAK_XSERVER:-Xvfb}
  xtool="$build/tests/soak/zarnik-soak-x"
  local f p s
  for f in "$client_bin" "$xtool" "$build/tests/soak/zarnik-soak-portal" "$build/tests/support/zarnik-fake-service" \
           "$build/tests/ui/ui_tests"; do
    [ -x "$f" ] || { echo "$run_name: $f is not built" >&2; exit 1; }
  done
  for p in "$xserver" dbus-daemon xdotool; do
    command -v "$p" >/dev/null || { echo "$run_name: $p is not installed" >&2; exit 1; }
  done
  work=$(mktemp -d "${TMPDIR:-/tmp}/zarnik-soak-XXXXXX")
  client_pid=
  trap cleanup EXIT
  for s in INT TERM HUP; do
    # shellcheck disable=SC2064
    trap "echo '$run_name: stopped by SIG$s' >&2; exit 1" "$s"
  done
}

# start_desktop: X server, session bus, settings portal ($x_pid, $bus_pid, $portal_pid). Their output goes to files: nothing but
# the run writes to the caller's output.
start_desktop() {
  x_start "$work" "$xserver" -screen 0 1280x960x24 || fail "$x_error"
  x_env=(env -i PATH=/usr/bin:/bin HOME="$work/home" LANG=C.UTF-8 DISPLAY="$DISPLAY")
  mkdir -m 0700 "$work/home"
  # The window starts only on a display that answers a client run as it is.
  x_wait_answer 15 "${x_env[@]}" "$xtool" ping || fail "$x_error"

  dbus-daemon --session --nofork --print-address=3 3>"$work/bus" >"$work/bus.out" 2>&1 </dev/null &
  bus_pid=$!
  wait_until 10 "$bus_pid" test -s "$work/bus" || fail "the session bus did not start: $(cat "$work/bus.out")"
  DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus")
  export DBUS_SESSION_BUS_ADDRESS

  "$build/tests/soak/zarnik-soak-portal" "$work/portal-reads" >"$work/portal.out" 2>&1 </dev/null &
  portal_pid=$!
  wait_until 10 "$portal_pid" grep -qs ready "$work/portal.out" ||
    fail "the settings portal did not start: $(cat "$work/portal.out")"
}

# start_service [ARG...]: the demo service on 127.0.0.1:443 with ARGs ($service_pid); the
# client's certificate bundle is the system's with the test authority.
start_service() {
  "$build/tests/support/zarnik-fake-service" --address 127.0.0.1 --port 443 --ca-out "$work/ca.pem" \
    --ready "$work/ready" "$@" >"$work/service.out" 2>&1 </dev/null &
  service_pid=$!
  wait_until 30 "$service_pid" test -s "$work/ready" ||
    fail "the demo service did not start: $(cat "$work/service.out")"
  : > "$work/bundle.pem"
  [ -r /etc/ssl/certs/ca-certificates.crt ] && cat /etc/ssl/certs/ca-certificates.crt >> "$work/bundle.pem"
  cat "$work/ca.pem" >> "$work/bundle.pem"
}

# start_client SUBSCRIPTION_HOSTS: the client with private folders, talking to the service, until
# its window is shown ($client_pid, $wid, $width, $height; its data folder $client_data).
start_client() {
  mkdir -p "$work/data" "$work/runtime"
  chmod 0700 "$work/data" "$work/runtime"
  client_env=(
    "${x_env[@]}" DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" XDG_RUNTIME_DIR="$work/runtime"
    XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/home/.config" QT_QPA_PLATFORM=xcb
    QT_QUICK_BACKEND=software ZARNIK_API_BASE=https://127.0.0.1 ZARNIK_WEB_BASE=https://127.0.0.1
    ZARNIK_SUBSCRIPTION_HOSTS="$1" SSL_CERT_FILE="$work/bundle.pem"
  )
  local v
  for v in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
    [ -n "${!v:-}" ] && client_env+=("$v=${!v}")
  done
  client_data="$work/data/zarnik-vpn"
  journal="$client_data/Logs/journal.jsonl"

  "${client_env[@]}" "$client_bin" >"$work/client.out" 2>"$work/client.err" </dev/null &
  client_pid=$!

  local window='' status
  for _ in $(seq 1 600); do
    window=$("$xtool" window "$client_pid" 2>/dev/null) && break
    if ! kill -0 "$client_pid" 2>/dev/null; then
      status=0
      wait "$client_pid" || status=$?
      fail "the client ended before its window was shown (status $status)"
    fi
    sleep 0.1
  done
  [ -n "$window" ] || fail "the window was not shown within a minute"
  read -r wid _ _ width height <<<"$window"
}

rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$client_pid/status" 2>/dev/null || echo "?"; }

# locate NAME...: where to click ($at[NAME]), from the window's own QML at this size; the probe
# is the QML file locate.qml.in with @WIDTH@ and @HEIGHT@ filled in.
declare -A at
locate() {
  sed -e "s/@WIDTH@/$width/" -e "s/@HEIGHT@/$height/" "$soak_lib/locate.qml.in" > "$work/tst_locate.qml"
  mkdir -p "$work/probe-runtime"
  chmod 0700 "$work/probe-runtime"
  QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software XDG_RUNTIME_DIR="$work/probe-runtime" \
    "$build/tests/ui/ui_tests" -input "$work/tst_locate.qml" >"$work/locate.out" 2>&1 ||
    { cat "$work/locate.out" >&2; fail "the probe for the click positions failed"; }
  local name x y n
  while read -r _ name x y; do at[$name]="$x $y"; done < <(grep -o 'LOCATE .*' "$work/locate.out")
  for n in "$@"; do
    [ -n "${at[$n]:-}" ] || fail "the probe did not find $n"
  done
}

click() {
  # shellcheck disable=SC2086
  xdotool mousemove --window "$wid" ${at[$1]} click 1 mousemove 0 0
}

# check_answers: a second start sends "open"; the window must come up over a window that covers
# it ($answers counts the answers). The soak ends with one: the window is then the topmost.
answers=0
check_answers() {
  local cover_out="$work/cover.out" cover_pid i
  "$xtool" cover >"$cover_out" 2>&1 &
  cover_pid=$!
  for i in $(seq 1 50); do grep -q ready "$cover_out" 2>/dev/null && break; sleep 0.1; done
  if "$xtool" top "$client_pid"; then
    kill "$cover_pid"; wait "$cover_pid" 2>/dev/null || true
    fail "the covering window did not come over the client"
  fi
  "${client_env[@]}" "$client_bin" >/dev/null 2>>"$work/second.err" ||
    { kill "$cover_pid"; fail "the second start did not end with status 0"; }
  for i in $(seq 1 100); do
    "$xtool" top "$client_pid" && break
    sleep 0.1
  done
  if ! "$xtool" top "$client_pid"; then
    kill "$cover_pid"; wait "$cover_pid" 2>/dev/null || true
    fail "the window did not answer \"open\" within 10 s (after $answers answers)"
  fi
  kill "$cover_pid"
  wait "$cover_pid" 2>/dev/null || true
  answers=$((answers + 1))
}

# client_ended WHAT: the client must end within a minute of WHAT ($status its exit status,
# $ended_pid its pid); a client that does not is described, then the run fails.
client_ended() {
  status=
  for _ in $(seq 1 600); do
    if ! kill -0 "$client_pid" 2>/dev/null; then
      status=0
      wait "$client_pid" || status=$?
      break
    fi
    sleep 0.1
  done
  if [ -z "$status" ]; then
    client_stuck
    fail "the client did not end within a minute of $1"
  fi
  ended_pid=$client_pid
  client_pid=
}

# close_client: closes the window as its title bar's button does; the client must end within a
# minute.
close_client() {
  "$xtool" close "$client_pid" || fail "the window could not be asked to close"
  client_ended "its window being closed"
}

# client_stuck: what the client that will not end is doing, on standard error: its threads,
# what they wait for in the kernel, every thread's backtrace (bounded to two minutes) and the
# journal's last lines.
client_stuck() {
  {
    echo "--- the client's threads and what they wait for in the kernel"
    for t in /proc/"$client_pid"/task/*; do
      echo "$(cat "$t/comm" 2>/dev/null) $(cat "$t/wchan" 2>/dev/null)"
    done | sort | uniq -c
    echo "--- every thread's backtrace"
    if command -v gdb >/dev/null; then
      timeout -k 5 120 gdb -p "$client_pid" -batch -nx -ex 'set pagination off' -ex 'thread apply all bt' </dev/null 2>&1
    else
      echo "(gdb is not installed)"
    fi
    echo "--- the journal's last lines"
    tail -n 8 "$journal"
  } >&2 2>/dev/null
}

# check_sanitizer_reports: fails on a report of the ended client. Its pid is one of this
# namespace, small: the name must end with it, or another program's report could match.
check_sanitizer_reports() {
  local reports=()
  if [ -d "$build/sanitizer-reports" ]; then
    mapfile -t reports < <(find "$build/sanitizer-reports" -type f -name "*.zarnik-vpn.$ended_pid")
  fi
  if [ ${#reports[@]} -gt 0 ]; then
    cat "${reports[@]}" >&2
    fail "sanitizer report from the client"
  fi
}
