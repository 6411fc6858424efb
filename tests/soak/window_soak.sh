#!/usr/bin/env bash
# The real window for a while under Xvfb, against the local demo service, with a settings portal
# on a private session bus. A driver opens the locations page, asks it to refresh the account and
# closes it again, over and over; now and then the window must come up over another window when
# a second start sends it "open". At the end the window is closed and must end with status 0,
# without a sanitizer report. Prints the client's memory (RSS) at the start and the end.
# Usage: window_soak.sh BUILD [SECONDS]   (default 180)
# A soak that fails ends at once with its reason. The tests of the soak itself put stand-ins in
# place of the client (ZARNIK_SOAK_CLIENT) or of Xvfb (ZARNIK_SOAK_XSERVER).
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-180}
here=$(cd "$(dirname "$0")" && pwd)

# Network, mount and process namespaces of its own: the service takes port 443 on loopback; the
# X server's sockets (abstract, and the file in /tmp/.X11-unix over which the run mounts its own
# folder) and the bus's are seen by no other server or client on the machine; and whatever way
# the run ends, everything it started ends with it: the kernel ends a process namespace with its
# first process.
if [ -z "${ZARNIK_SOAK_INSIDE:-}" ]; then
  export ZARNIK_SOAK_INSIDE=1
  ns=(--net --mount --pid --fork --mount-proc --kill-child=TERM)
  [ "$(id -u)" -eq 0 ] || ns=(--user --map-root-user "${ns[@]}")
  # unshare is killed when this shell ends, however it ends, and its child then gets TERM.
  setpriv --pdeathsig KILL -- unshare "${ns[@]}" -- bash "$0" "$build" "$seconds" &
  unshare_pid=$!
  # unshare holds TERM and INT back until its child ends: they go to the soak's first process.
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
[ "$$" -eq 1 ] || { echo "soak: not the first process of its own process namespace" >&2; exit 1; }
/usr/sbin/ip link set lo up
[ -d /tmp/.X11-unix ] || mkdir -m 1777 /tmp/.X11-unix
mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
# shellcheck source-path=SCRIPTDIR
. "$here/xserver.sh"

client_bin=${ZARNIK_SOAK_CLIENT:-$build/src/zarnik-vpn}
xserver=${ZARNIK_SOAK_XSERVER:-Xvfb}
xtool="$build/tests/soak/zarnik-soak-x"
for f in "$client_bin" "$xtool" "$build/tests/soak/zarnik-soak-portal" "$build/tests/support/zarnik-fake-service" \
         "$build/tests/ui/ui_tests"; do
  [ -x "$f" ] || { echo "soak: $f is not built" >&2; exit 1; }
done
for p in "$xserver" dbus-daemon xdotool; do
  command -v "$p" >/dev/null || { echo "soak: $p is not installed" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zarnik-soak-XXXXXX")
client_pid=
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
trap cleanup EXIT
for s in INT TERM HUP; do
  # shellcheck disable=SC2064
  trap "echo 'soak: stopped by SIG$s' >&2; exit 1" "$s"
done

fail() {
  echo "soak: $*" >&2
  if [ -s "$work/client.err" ]; then
    echo "--- the client's standard error (last lines)" >&2
    tail -n 40 "$work/client.err" >&2
  fi
  exit 1
}

# X server, session bus, settings portal, service. Their output goes to files: nothing but this
# script writes to the caller's output.
x_start "$work" "$xserver" -screen 0 1280x960x24 || fail "$x_error"
x_env=(env -i PATH=/usr/bin:/bin HOME="$work/home" LANG=C.UTF-8 DISPLAY="$DISPLAY")
mkdir -m 0700 "$work/home"
# The window starts only on a display that answers a client run as it is.
x_wait_answer 15 "${x_env[@]}" "$xtool" ping || fail "$x_error"

dbus-daemon --session --nofork --print-address=3 3>"$work/bus" >"$work/bus.out" 2>&1 </dev/null &
wait_until 10 $! test -s "$work/bus" || fail "the session bus did not start: $(cat "$work/bus.out")"
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus")

"$build/tests/soak/zarnik-soak-portal" "$work/portal-reads" >"$work/portal.out" 2>&1 </dev/null &
wait_until 10 $! grep -qs ready "$work/portal.out" ||
  fail "the settings portal did not start: $(cat "$work/portal.out")"

"$build/tests/support/zarnik-fake-service" --address 127.0.0.1 --port 443 --ca-out "$work/ca.pem" \
  --ready "$work/ready" >"$work/service.out" 2>&1 </dev/null &
wait_until 30 $! test -s "$work/ready" || fail "the demo service did not start: $(cat "$work/service.out")"
: > "$work/bundle.pem"
[ -r /etc/ssl/certs/ca-certificates.crt ] && cat /etc/ssl/certs/ca-certificates.crt >> "$work/bundle.pem"
cat "$work/ca.pem" >> "$work/bundle.pem"

mkdir -m 0700 "$work/data" "$work/runtime"
client_env=(
  "${x_env[@]}" DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" XDG_RUNTIME_DIR="$work/runtime"
  XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/home/.config" QT_QPA_PLATFORM=xcb
  QT_QUICK_BACKEND=software ZARNIK_API_BASE=https://127.0.0.1 ZARNIK_WEB_BASE=https://127.0.0.1
  ZARNIK_SUBSCRIPTION_HOSTS=127.0.0.1 SSL_CERT_FILE="$work/bundle.pem"
)
for v in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
  [ -n "${!v:-}" ] && client_env+=("$v=${!v}")
done
journal="$work/data/zarnik-vpn/Logs/journal.jsonl"

"${client_env[@]}" "$client_bin" >"$work/client.out" 2>"$work/client.err" </dev/null &
client_pid=$!

window=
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

rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$client_pid/status" 2>/dev/null || echo "?"; }

# Where to click, from the window's own QML at this size.
sed -e "s/@WIDTH@/$width/" -e "s/@HEIGHT@/$height/" "$here/locate.qml.in" > "$work/tst_locate.qml"
mkdir -m 0700 "$work/probe-runtime"
QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software XDG_RUNTIME_DIR="$work/probe-runtime" \
  "$build/tests/ui/ui_tests" -input "$work/tst_locate.qml" >"$work/locate.out" 2>&1 ||
  { cat "$work/locate.out" >&2; fail "the probe for the click positions failed"; }
declare -A at
while read -r _ name x y; do at[$name]="$x $y"; done < <(grep -o 'LOCATE .*' "$work/locate.out")
for n in locationArea refreshServersButton backButton; do
  [ -n "${at[$n]:-}" ] || fail "the probe did not find $n"
done

click() {
  # shellcheck disable=SC2086
  xdotool mousemove --window "$wid" ${at[$1]} click 1 mousemove 0 0
}

# A second start sends "open"; the window must come up over a window that covers it.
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

sleep 3  # the first account fetch and the first render
rss_start=$(rss)
echo "soak: window ${width}x${height}, RSS at start ${rss_start} kB, running ${seconds} s"
check_answers

cycles=0
end=$((SECONDS + seconds))
while [ "$SECONDS" -lt "$end" ]; do
  click locationArea
  sleep 1.5
  click refreshServersButton
  sleep 2
  click backButton
  sleep 1.5
  cycles=$((cycles + 1))
  kill -0 "$client_pid" 2>/dev/null || fail "the client ended during the run (cycle $cycles)"
  [ $((cycles % 6)) -eq 0 ] && check_answers
done
check_answers
rss_end=$(rss)

"$xtool" close "$client_pid" || fail "the window could not be asked to close"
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
  {
    echo "--- the client's threads and what they wait for in the kernel"
    for t in /proc/"$client_pid"/task/*; do
      echo "$(cat "$t/comm" 2>/dev/null) $(cat "$t/wchan" 2>/dev/null)"
    done | sort | uniq -c
    echo "--- the journal's last lines"
    tail -n 8 "$journal"
  } >&2 2>/dev/null
  fail "the client did not end within a minute of its window being closed"
fi
ended_pid=$client_pid
client_pid=

reads=$(cat "$work/portal-reads" 2>/dev/null || echo 0)
refreshes=$(grep -c '"event":"refresh_started"' "$journal" 2>/dev/null || true)
echo "soak: ${cycles} cycles, ${refreshes:-0} account refreshes, ${reads} colour-scheme reads," \
     "${answers} answers to \"open\""
echo "soak: RSS at start ${rss_start} kB, at end ${rss_end} kB"

# Its pid is one of this namespace, small: the name must end with it, or another program's
# report could match.
reports=()
if [ -d "$build/sanitizer-reports" ]; then
  mapfile -t reports < <(find "$build/sanitizer-reports" -type f -name "*.zarnik-vpn.$ended_pid")
fi
if [ ${#reports[@]} -gt 0 ]; then
  cat "${reports[@]}" >&2
  fail "sanitizer report from the client"
fi
[ "$status" -eq 0 ] || fail "the client ended with status $status"
grep -q '"event":"shutdown_finished outcome=ok"' "$journal" || fail "the journal has no clean shut-down"
# Some clicks land while a refresh still runs and are ignored; most must start one.
[ "${refreshes:-0}" -ge $((cycles / 2)) ] || fail "only ${refreshes:-0} refreshes in $cycles cycles"
[ "$reads" -ge $((seconds / 15 - 1)) ] || fail "only $reads colour-scheme reads in $seconds s"
echo "soak: passed"
