#!/usr/bin/env bash
# The supervisor's caller check, input handling and network set-up failures, in the lab.
source "$(dirname "$0")/lib/helper_run.sh"
t_setup

# Caller check: a table of PKEXEC_UID values and the code each must give. The profile line is
# never needed: the input stays open and unread.
while read -r name value code; do
  t_case "caller $name"
  case $value in
    unset) h_start ;;
    empty) h_start PKEXEC_UID= ;;
    *) h_start "PKEXEC_UID=${value//_/ }" ;;
  esac
  h_finish 5
  expect_run 1 "$(error_line "$code")"
  [ ! -f "$LAB_DIR/resolvectl.log" ] || t_fail "network touched before the caller check"
  t_end
done <<TABLE
missing unset regular_session
empty empty regular_session
zero 0 regular_session
leading-zero 0$LAB_UID regular_session
plus +$LAB_UID regular_session
leading-blank _$LAB_UID regular_session
trailing-blank ${LAB_UID}_ regular_session
max 4294967295 regular_session
too-big 4294967296 regular_session
hex 0x10 regular_session
unknown-user $LAB_UNKNOWN_UID user_missing
group-zero $LAB_ROOT_GROUP_UID regular_user
TABLE

# Input: what arrives on the helper's input and how it must end.
t_case "input closed before any byte"
h_start PKEXEC_UID=$LAB_UID
h_finish 5
expect_run 1 "$(error_line profile_missing)"
t_end

t_case "blank first line, then more lines"
h_start PKEXEC_UID=$LAB_UID
h_send "   "
h_send "$PROFILE"
h_finish 5
expect_run 1 "$(error_line profile_missing)"
t_end

t_case "line of 2097152 bytes with newline"
lab_worker invalid-profile
h_start PKEXEC_UID=$LAB_UID
head -c 2097151 /dev/zero | tr '\0' 'x' >&$H_IN
h_send ""
h_wait_lines 1 10
h_finish 5
expect_run 1 "$(error_line profile_unsupported)"
[ "$(grep '^stdin_bytes=' "$LAB_DIR/records/worker-start")" = "stdin_bytes=2097151" ] || t_fail "worker input: $(grep stdin_bytes "$LAB_DIR/records/worker-start")"
t_end

t_case "line one byte over the limit"
h_start PKEXEC_UID=$LAB_UID
head -c 2097152 /dev/zero | tr '\0' 'x' >&$H_IN
h_send ""
h_finish 10
expect_run 1 "$(error_line profile_missing)"
[ ! -f "$LAB_DIR/records/worker-start" ] || t_fail "worker started"
t_end

t_case "profile line ending in CR LF"
lab_worker invalid-profile
h_start PKEXEC_UID=$LAB_UID
h_send "$PROFILE"$'\r'
h_wait_lines 1 10
h_finish 5
expect_run 1 "$(error_line profile_unsupported)"
[ "$(cat "$LAB_DIR/records/worker-stdin")" = "$PROFILE" ] || t_fail "worker input: $(cat "$LAB_DIR/records/worker-stdin")"
t_end

# The end of input right after the profile is the stop: seen before the worker starts.
t_case "last line without newline, then end of input"
h_start PKEXEC_UID=$LAB_UID
h_send_raw "$PROFILE"
h_finish 10
expect_run 0
[ ! -f "$LAB_DIR/records/worker-start" ] || t_fail "worker started"
t_end

t_case "profile line, then end of input"
h_start PKEXEC_UID=$LAB_UID
h_send "$PROFILE"
h_finish 10
expect_run 0
t_end

t_case "second line looking like JSON"
h_start PKEXEC_UID=$LAB_UID
h_send "$PROFILE"$'\n{"status":"connected"}'
h_wait_lines 1 3
h_finish 10
expect_run 0
t_end

t_case "first line not JSON, real worker"
lab_worker real
h_start PKEXEC_UID=$LAB_UID
h_send "this is not json"
h_wait_lines 1 10
h_finish 5
expect_run 1 "$(error_line profile_unsupported)"
t_end

# Network set-up failures: each fake and the cause text it must produce.
t_case "resolver is not the local stub"
printf 'nameserver 127.0.0.53\nnameserver 10.0.0.1\n' > "$LAB_DIR/resolv.conf"
h_start PKEXEC_UID=$LAB_UID
h_send "$PROFILE"
h_finish 5
expect_run 1 "$(error_line interface_failed 'для системного VPN нужен локальный DNS systemd-resolved')"
t_end

t_case "failure found before the stop is seen: still reported"
printf 'nameserver 10.0.0.1\n' > "$LAB_DIR/resolv.conf"
h_start PKEXEC_UID=$LAB_UID
h_send "$PROFILE"
h_close
h_finish 5
expect_run 1 "$(error_line interface_failed 'для системного VPN нужен локальный DNS systemd-resolved')"
t_end

t_case "resolver file without nameserver"
printf '# nameserver 127.0.0.53\noptions edns0\n' > "$LAB_DIR/resolv.conf"
h_start PKEXEC_UID=$LAB_UID
h_send "$PROFILE"
h_finish 5
expect_run 1 "$(error_line interface_failed 'для системного VPN нужен локальный DNS systemd-resolved')"
t_end

t_case "physical network without DNS server"
echo "Link 2 (zl0): 127.0.0.1" > "$LAB_DIR/resolvectl.link"
printf 'Global:\n' > "$LAB_DIR/resolvectl.global"
h_start PKEXEC_UID=$LAB_UID
h_send "$PROFILE"
h_finish 5
expect_run 1 "$(error_line interface_failed 'у активной сети отсутствует DNS-сервер')"
t_end

t_case "DNS server only in the global section"
echo "Link 2 (zl0):" > "$LAB_DIR/resolvectl.link"
printf 'Global: 127.0.0.1 10.77.0.1#dns.lab.test\nLink 2 (zl0):\n' > "$LAB_DIR/resolvectl.global"
lab_worker invalid-profile
h_start PKEXEC_UID=$LAB_UID
h_send "$PROFILE"
h_wait_lines 1 10
h_finish 5
expect_run 1 "$(error_line profile_unsupported)"
grep -qx 'ZARNIK_BOOTSTRAP_DNS=10.77.0.1' "$LAB_DIR/records/worker-start" || t_fail "bootstrap DNS: $(grep BOOTSTRAP "$LAB_DIR/records/worker-start")"
t_end

t_case "resolvectl fails on the physical link"
echo dns > "$LAB_DIR/resolvectl.fail"
h_start PKEXEC_UID=$LAB_UID
h_send "$PROFILE"
h_finish 5
expect_run 1 "$(error_line interface_failed 'systemd-resolved \(dns\): exit status 1')"
t_end

t_case "TUN device name already taken"
ip -n "$LAB_DESK" tuntap add dev zarnik-vpn mode tun
h_start PKEXEC_UID=$LAB_UID
h_send "$PROFILE"
h_finish 5
expect_run 1 "$(error_line interface_failed 'create TUN device: device or resource busy')"
ip -n "$LAB_DESK" link del zarnik-vpn
t_end

t_case "no physical interface"
ip -n "$LAB_DESK" route del default
h_start PKEXEC_UID=$LAB_UID
h_send "$PROFILE"
h_finish 5
expect_run 1 "$(error_line interface_failed 'не найден физический сетевой интерфейс')"
ip -n "$LAB_DESK" route add default via $LAB_NET_IP dev zl0 metric 100
t_end
