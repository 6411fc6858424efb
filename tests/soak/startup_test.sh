#!/usr/bin/env bash
# The real client's start-up under Xvfb, up to its window:
# - a display that is unset, or set but unreachable (X or Wayland), ends the start with the
#   client's own message and status 1, never with Qt's abort;
# - on Xvfb, whose OpenGL is Mesa's llvmpipe, the window is drawn by the software scene graph,
#   unless the user chose a backend (QT_QUICK_BACKEND, QSG_RHI_BACKEND); the journal says which,
#   and the window's threads show it (OpenGL renders on a render thread of its own); the GL
#   driver, asked apart, is not loaded in the client;
# - a damaged or unsafe stored file shows its message, with the file's path, on standard error
#   and in a small window; closing that window ends the client with status 1. Where no display
#   answers, standard error only.
# Usage: startup_test.sh BUILD
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
run_name="startup"

# shellcheck source-path=SCRIPTDIR
. "$here/lib.sh"
run_in_namespaces "$0" "$build"
run_setup "$build"
command -v xprop >/dev/null || fail "xprop is not installed"
start_desktop
mkdir -m 0700 "$work/runtime"
no_display='Couldn’t open the window: no display is available.'

# launch NAME VAR=VALUE...: the client with a data folder of its own ($data; $prepare, when set,
# is run on its zarnik-vpn folder first) and only the given display variables, in the background
# ($client_pid); its standard error in $err.
case_no=0
launch() {
  local name=$1 v
  shift
  case_no=$((case_no + 1))
  data="$work/data-$case_no"
  mkdir -p -m 0700 "$data/zarnik-vpn"
  err="$work/case-$case_no.err"
  local vars=(PATH=/usr/bin:/bin HOME="$work/home" LANG=C.UTF-8 XDG_RUNTIME_DIR="$work/runtime"
              XDG_DATA_HOME="$data" DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS"
              ZARNIK_API_BASE=https://127.0.0.1 ZARNIK_WEB_BASE=https://127.0.0.1)
  for v in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
    [ -n "${!v:-}" ] && vars+=("$v=${!v}")
  done
  [ -z "${prepare:-}" ] || "$prepare" "$data/zarnik-vpn"
  env -i "${vars[@]}" "$@" "$client_bin" >/dev/null 2>"$err" </dev/null &
  client_pid=$!
  journal="$data/zarnik-vpn/Logs/journal.jsonl"
}

# The client's mapped top-level window ($wid), within a minute; it must not end before.
window_of_client() {
  local window=''
  for _ in $(seq 1 600); do
    window=$("$xtool" window "$client_pid" 2>/dev/null) && break
    kill -0 "$client_pid" 2>/dev/null || { client_ended "its start"; fail "$1: the client ended with status $status before a window was shown: $(cat "$err")"; }
    sleep 0.1
  done
  [ -n "$window" ] || fail "$1: no window within a minute"
  read -r wid _ _ _ _ <<<"$window"
}

# stderr_is NAME TEXT: standard error is the message alone (no toolkit's abort beside it);
# stderr_has NAME TEXT: it has the message's line.
stderr_is() {
  local want got
  want=$(printf 'Error: "%s"' "$2")
  got=$(cat "$err")
  [ "$got" = "$want" ] || fail "$1: standard error is not the message alone; want: $want; got: $got"
}
stderr_has() {
  grep -Fxq "Error: \"$2\"" "$err" || fail "$1: standard error has no line Error: \"$2\"; it has: $(cat "$err")"
}

# ---- a display that is unset or does not answer: name | display variables
cases=(
  "unset|"
  "X display where none listens|DISPLAY=:99"
  "Wayland display where none listens|WAYLAND_DISPLAY=wayland-9"
  "platform wayland where none listens|QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=wayland-9 DISPLAY=$DISPLAY"
  "platform xcb where none listens|QT_QPA_PLATFORM=xcb DISPLAY=:99 WAYLAND_DISPLAY=wayland-9"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name assigns <<<"$row"
  read -r -a vars <<<"$assigns"
  launch "$name" ${vars[@]+"${vars[@]}"}
  client_ended "its start ($name)"
  [ "$status" -eq 1 ] || fail "$name: status $status, not 1: $(cat "$err")"
  stderr_is "$name" "$no_display"
  check_sanitizer_reports
  echo "startup: ok   $name"
done

# ---- the scene graph on Xvfb (llvmpipe): name | variables | journal's choice | render thread
# Where the client draws with OpenGL, a sanitizer build unloads Mesa's driver before the leak
# check, so its leaks cannot be told from ours: that case runs without the leak check.
cases=(
  "llvmpipe: the software scene graph||choice=software reason=software_rasteriser|no"
  "QT_QUICK_BACKEND=software stands|QT_QUICK_BACKEND=software|choice=default reason=user|no"
  "QSG_RHI_BACKEND=opengl stands|QSG_RHI_BACKEND=opengl ASAN_OPTIONS=detect_leaks=0|choice=default reason=user|yes"
)
render_thread() { grep -qsx QSGRenderThread /proc/"$client_pid"/task/*/comm; }
for row in "${cases[@]}"; do
  IFS='|' read -r name assigns choice thread <<<"$row"
  read -r -a vars <<<"$assigns"
  launch "$name" DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb ${vars[@]+"${vars[@]}"}
  window_of_client "$name"
  grep -q "\"event\":\"window_scene_graph $choice renderer=" "$journal" ||
    fail "$name: the journal has no \"window_scene_graph $choice\": $(grep -s window_scene_graph "$journal")"
  # The first frames are drawn once the window is mapped: OpenGL's render thread is up by then.
  "$xtool" answer "$client_pid" 30000 >/dev/null || fail "$name: the window does not answer"
  if [ "$thread" = yes ]; then render_thread || fail "$name: no OpenGL render thread"
  else
    ! render_thread || fail "$name: OpenGL renders the window"
    # The driver was asked in a process of its own: it takes no memory of the client's.
    ! grep -q -e _dri.so -e libgallium -e libLLVM "/proc/$client_pid/maps" || fail "$name: the client has loaded the GL driver"
  fi
  close_client
  [ "$status" -eq 0 ] || fail "$name: status $status after the close: $(tail -n 5 "$err")"
  check_sanitizer_reports
  echo "startup: ok   $name"
done

# ---- a stored file that cannot be used: name | file | contents | mode | message (DATA: the folder)
damage() { (umask 077 && printf '%s' "$contents" > "$1/$file" && chmod "$mode" "$1/$file"); }
prepare=damage
cases=(
  "damaged settings.json|settings.json|{\"theme\":|600|DATA/settings.json is damaged. Repair or remove the file and start the app again."
  "damaged account.json|account.json|[1, 2|600|DATA/account.json is damaged. Repair or remove the file and start the app again."
  "settings.json others may read|settings.json|{}|644|DATA/settings.json must be a regular file that only you can access."
)
for row in "${cases[@]}"; do
  IFS='|' read -r name file contents mode template <<<"$row"
  launch "$name" DISPLAY="$DISPLAY"
  message=${template//DATA/$data\/zarnik-vpn}
  window_of_client "$name"
  title=$(xprop -id "$wid" _NET_WM_NAME) || fail "$name: the window's title could not be read"
  [ "$title" = "_NET_WM_NAME(UTF8_STRING) = \"$message\"" ] || fail "$name: the window shows $title, not the message"
  kill -0 "$client_pid" 2>/dev/null || fail "$name: the client did not wait for its window to be closed"
  close_client
  [ "$status" -eq 1 ] || fail "$name: status $status after the window was closed, not 1"
  stderr_has "$name" "$message"
  check_sanitizer_reports
  echo "startup: ok   $name"

  # No display: standard error only, and the same end.
  launch "$name, no display"
  client_ended "its start ($name, no display)"
  [ "$status" -eq 1 ] || fail "$name, no display: status $status, not 1"
  stderr_has "$name, no display" "${template//DATA/$data\/zarnik-vpn}"
  check_sanitizer_reports
  echo "startup: ok   $name, no display"
done
echo "startup: passed"
