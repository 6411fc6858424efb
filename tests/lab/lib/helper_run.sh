# Test helpers over tunnel.sh: run the helper with a scripted input, check its lines and status,
# and check after every run that it left nothing behind.
source "$(dirname "${BASH_SOURCE[0]}")/tunnel.sh"

T_FAILS=0
T_CASES=0

t_setup() {
  set -u
  lab_need_root
  lab_up || exit 1
  trap 't_cleanup' EXIT
  trap 'exit 1' INT TERM HUP
  # A helper that stops reading early must fail its case, not kill the script with SIGPIPE.
  trap '' PIPE
  T_TMP=$LAB_DIR/t
  mkdir -p "$T_TMP"
}

t_cleanup() {
  local rc=$?
  set +eu
  [ -n "${H_PID:-}" ] && kill -KILL "$H_PID" 2>/dev/null
  # T_OWN_PIDS: processes a test runs outside the namespaces (a client, a grabber) while they live.
  [ -n "${T_OWN_PIDS:-}" ] && kill -KILL $T_OWN_PIDS 2>/dev/null
  lab_down
  if [ "$T_FAILS" -gt 0 ]; then
    echo "FAILED: $T_FAILS of $T_CASES cases"
    exit 1
  fi
  [ $rc -ne 0 ] && exit $rc
  [ -n "${T_QUIET:-}" ] || echo "passed: $T_CASES cases"
}

t_fail() { echo "  FAIL [$T_CASE]: $*"; T_CASE_OK=0; }

# t_reset: fresh records and default fakes before a case.
t_reset() {
  rm -f "$LAB_DIR/resolvectl.log" "$LAB_DIR/resolvectl.env" "$LAB_DIR/resolvectl.fail" "$LAB_DIR"/records/*
  echo "Link 2 (zl0): $LAB_NET_IP" > "$LAB_DIR/resolvectl.link"
  printf 'Global:\nLink 2 (zl0): %s\n' $LAB_NET_IP > "$LAB_DIR/resolvectl.global"
  printf '# lab stub\nnameserver 127.0.0.53\noptions edns0 trust-ad\nsearch .\n' > "$LAB_DIR/resolv.conf"
  lab_worker ready-pump
  lab_probe_mode 204
}

# h_start [VAR=VALUE...]: the helper in the background, its input a pipe held by this shell.
h_start() {
  rm -f "$T_TMP/in" "$T_TMP/out" "$T_TMP/err"
  mkfifo "$T_TMP/in"
  : > "$T_TMP/out"
  lab_helper "$@" < "$T_TMP/in" > "$T_TMP/out" 2> "$T_TMP/err" &
  H_PID=$!
  exec {H_IN}> "$T_TMP/in"
  H_START=$(date +%s%N)
}
# h_pid: the running helper's process in the desk (empty once it has ended).
h_pid() {
  local p
  for p in $(ip netns pids "$LAB_DESK"); do
    [ "$(readlink /proc/$p/exe 2>/dev/null)" = "$LAB_DIR/helper" ] && { echo "$p"; return; }
  done
}
# h_term: SIGTERM to the helper, to each process in the desk that runs its program.
h_term() {
  local p
  for p in $(ip netns pids "$LAB_DESK"); do
    [ "$(readlink /proc/$p/exe)" = "$LAB_DIR/helper" ] && kill -TERM "$p"
  done
}
h_send() { printf '%s\n' "$1" >&$H_IN 2>/dev/null || true; }
h_send_raw() { printf '%s' "$1" >&$H_IN 2>/dev/null || true; }
h_close() { [ -n "${H_IN:-}" ] && exec {H_IN}>&-; H_IN=; }

# h_wait_lines N SECONDS: true once the output has N lines.
h_wait_lines() {
  local i
  for i in $(seq $(($2 * 20))); do
    [ "$(wc -l < "$T_TMP/out")" -ge "$1" ] && return 0
    kill -0 "$H_PID" 2>/dev/null || { [ "$(wc -l < "$T_TMP/out")" -ge "$1" ]; return; }
    sleep 0.05
  done
  return 1
}

# h_wait_record FILE PATTERN SECONDS: waits for a line in a record file.
h_wait_record() { lab_wait "$3" grep -q -- "$2" "$1"; }

# h_start_hung_worker: the helper on the profile with a worker that never answers, once that
# worker has started.
h_start_hung_worker() {
  lab_worker hang
  h_start PKEXEC_UID=$LAB_UID
  h_send "$PROFILE"
  h_wait_record "$LAB_DIR/records/worker-start" env: 5 || t_fail "worker never started"
}

# h_finish SECONDS: waits for the exit, sets H_RC (124 and a kill when it took too long).
h_finish() {
  local i
  h_close
  for i in $(seq $(($1 * 20))); do
    kill -0 "$H_PID" 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 "$H_PID" 2>/dev/null; then
    for p in $(ip netns pids "$LAB_DESK"); do
      lab_is_service "$p" || kill -KILL "$p" 2>/dev/null
    done
    wait "$H_PID" 2>/dev/null
    H_RC=124
  else
    wait "$H_PID"
    H_RC=$?
  fi
  H_PID=
  H_ELAPSED_MS=$((($(date +%s%N) - H_START) / 1000000))
}

# expect_run RC LINE_PATTERN...: the exit status and each output line (extended regex, whole line).
expect_run() {
  local rc=$1 n=0 pat line
  shift
  [ "$H_RC" = "$rc" ] || t_fail "exit status $H_RC, wanted $rc"
  for pat in "$@"; do
    n=$((n + 1))
    line=$(sed -n "${n}p" "$T_TMP/out")
    [[ "$line" =~ ^$pat$ ]] || t_fail "line $n is '$line', wanted /$pat/"
  done
  [ "$(wc -l < "$T_TMP/out")" = $n ] || t_fail "$(wc -l < "$T_TMP/out") lines, wanted $n: $(cat "$T_TMP/out")"
}

# error_line CODE [CAUSE_PATTERN]: the pattern of an error line with the code's message.
error_line() {
  local msg
  case $1 in
    regular_session) msg='Запустите Зарник! VPN из обычного сеанса Ubuntu.' ;;
    user_missing) msg='Не удалось определить пользователя Ubuntu.' ;;
    regular_user) msg='Для запуска VPN нужно войти в сеанс обычного пользователя.' ;;
    profile_missing) msg='Не получен профиль VPN.' ;;
    interface_failed) msg="Не удалось создать VPN-интерфейс Ubuntu: $2" ;;
    core_start_failed) msg='Не удалось запустить ядро VPN.' ;;
    core_start_timeout) msg='Ядро VPN не запустилось вовремя.' ;;
    profile_unsupported) msg='Получен неподдерживаемый профиль VPN.' ;;
    core_tunnel_failed) msg='Ядро не смогло открыть VPN-туннель.' ;;
    network_config_failed) msg="Не удалось настроить маршруты или DNS VPN: $2" ;;
    server_unreachable) msg='Сервер не отвечает через VPN. Выберите другую локацию.' ;;
    disconnected) msg='VPN-соединение завершилось.' ;;
    admin_required) msg='Для создания системного VPN требуется разрешение администратора.' ;;
    install_unsafe) msg="Программа VPN установлена с небезопасными правами доступа: $2" ;;
    descriptor_limit) msg="Предел числа открытых файлов слишком мал для VPN: $2" ;;
    resource_limit) msg="Предел ресурсов процесса слишком мал для VPN: $2" ;;
  esac
  msg=${msg//./\\.}
  printf '%s' "\\{\"status\":\"error\",\"message\":\"$msg\",\"code\":\"$1\"\\}"
}

# lab_user_pids: the lab user's live processes. A zombie holds no descriptor, and an orphan's is
# reaped whenever init next looks (seen taking seconds): it is not counted.
lab_user_pids() {
  local p state
  for p in $(pgrep -U "$LAB_UID" 2>/dev/null); do
    state=$(sed 's/.*) //' "/proc/$p/stat" 2> /dev/null | cut -d' ' -f1)
    [ -n "$state" ] && [ "$state" != Z ] && echo "$p"
  done
  return 0
}

# expect_clean: nothing of the helper is left: no TUN device, no helper route, no worker, and
# per-link DNS reverted (as the last call) whenever it was set.
expect_clean() {
  local i gone=0
  for i in $(seq 40); do
    ip -n "$LAB_DESK" link show zarnik-vpn > /dev/null 2>&1 || { gone=1; break; }
    sleep 0.05
  done
  [ $gone = 1 ] || t_fail "TUN device still there"
  local routes
  routes=$( (ip -n "$LAB_DESK" route show; ip -n "$LAB_DESK" -6 route show) |
    grep -E 'zarnik-vpn|^0\.0\.0\.0/1|^128\.0\.0\.0/1|^::/1|^8000::/1')
  [ -z "$routes" ] || t_fail "helper routes left: $routes"
  local left p
  # T_KEEP_PIDS: processes of the lab user that the case runs on purpose (outside the desk).
  for i in $(seq 200); do
    left=$(for p in $(lab_user_pids); do [[ " ${T_KEEP_PIDS:-} " == *" $p "* ]] || echo "$p"; done | paste -sd, -)
    [ -z "$left" ] && break
    sleep 0.05
  done
  [ -z "$left" ] || t_fail "worker processes left: $(ps -o pid=,ppid=,stat=,args= -p "$left" | tr '\n' ';')"
  for p in $(ip netns pids "$LAB_DESK"); do
    lab_is_service "$p" || t_fail "process left in the desk: $(tr '\0' ' ' < /proc/$p/cmdline)"
  done
  if grep -q '^dns|zarnik-vpn|' "$LAB_DIR/resolvectl.log" 2>/dev/null; then
    [ "$(tail -n1 "$LAB_DIR/resolvectl.log")" = "revert|zarnik-vpn|" ] || t_fail "DNS not reverted last: $(tr '\n' ' ' < "$LAB_DIR/resolvectl.log")"
  else
    # T_STOPPED_MIDWAY: a stop during the DNS steps kills a resolvectl call it started before
    # the fake could record it; the revert after it is then right, and the only record.
    ! grep -q '^revert' "$LAB_DIR/resolvectl.log" 2>/dev/null || [ -n "${T_STOPPED_MIDWAY:-}" ] ||
      t_fail "revert without DNS set"
  fi
  if [ "$LAB_RESOLVER" = real ]; then
    local state
    state=$(lab_resolvectl dns 2>&1)
    ! grep -q -e zarnik-vpn -e 198.18.0.2 <<< "$state" || t_fail "the resolver still has the helper's DNS: $state"
  fi
  if [ -f "$LAB_DIR/resolvectl.env" ]; then
    local bad
    bad=$(grep -v -x 'PATH=/usr/sbin:/usr/bin LANG=C SYSTEMD_COLORS=0 ' "$LAB_DIR/resolvectl.env")
    [ -z "$bad" ] || t_fail "resolvectl environment: $bad"
  fi
}

# t_case NAME: starts a case; t_end closes it.
t_case() { T_CASE=$1; T_CASE_OK=1; T_CASES=$((T_CASES + 1)); t_reset; }
t_end() {
  expect_clean
  if [ $T_CASE_OK = 1 ]; then echo "  ok   [$T_CASE] (${H_ELAPSED_MS:-?} ms)"; else T_FAILS=$((T_FAILS + 1)); fi
}

PROFILE='{"outbounds":[{"protocol":"vless","tag":"PROXY"}]}'

# vless_dns PORT STREAM_SETTINGS: as vless, and the engine asks the net namespace's DNS server
# through the tunnel (what a look-up through the real resolver needs in the lab).
vless_dns() { vless "$@" | sed "s/^{/{\"dns\":{\"servers\":[\"$LAB_NET_IP\"]},/"; }

# vless PORT STREAM_SETTINGS: a profile with one VLESS proxy to the lab's server and a direct outbound.
vless() {  # vless PORT STREAM_SETTINGS
  printf '{"remarks":"lab","outbounds":[{"protocol":"vless","tag":"PROXY","settings":{"vnext":[{"address":"%s","port":%s,"users":[{"id":"%s","encryption":"none"}]}]},"streamSettings":%s},{"protocol":"freedom","tag":"DIRECT"}]}' \
    "$LAB_NET_IP" "$1" "$LAB_VLESS_ID" "$2"
}

# t_need_engine: skips the test when the helper was built without the proxy engine.
t_need_engine() {
  if grep -q "engine not built" "$LAB_HELPER_BIN" 2>/dev/null; then
    echo "SKIP: the proxy engine is not built yet"
    exit 77
  fi
}

# t_connect_cases MAKE_PROFILE: one case per line of the table on stdin, "name|ARG...|expected",
# the profile from `MAKE_PROFILE ARG...`; the helper with its own worker either stays connected
# ("connected") until its input closes, or ends with that error code. T_CONNECT_TIMING=1 prints
# the time from the profile line to "connected".
t_connect_cases() {
  local make=$1 line fields expect
  local connected='\{"status":"connected","pingMs":[1-9][0-9]*\}'
  while IFS= read -r line; do
    IFS='|' read -r -a fields <<< "$line"
    expect=${fields[-1]}
    t_case "${fields[0]}"
    lab_worker real
    h_start PKEXEC_UID=$LAB_UID
    h_send "$("$make" "${fields[@]:1:${#fields[@]}-2}")"
    h_wait_lines 1 20 || t_fail "no answer"
    if [ "$expect" = connected ]; then
      [ -n "${T_CONNECT_TIMING:-}" ] && echo "  profile line to connected: $((($(date +%s%N) - H_START) / 1000000)) ms"
      sleep 0.3
      kill -0 "$H_PID" 2>/dev/null || t_fail "helper ended while connected"
      h_finish 5
      expect_run 0 "$connected"
    else
      h_finish 5
      expect_run 1 "$(error_line "$expect")"
    fi
    t_end
  done
}
