#!/usr/bin/env bash
# The real window against a hostile service. Every request to the demo service (API on
# 127.0.0.1, the account's subscription link on 127.0.0.2) gets in turn an honest answer or a
# hostile one: truncated, oversized, wrong-typed, deeply nested, slow, endless, redirected (in a
# loop, away, to http://), server errors with and without Retry-After. Through that the client
# signs in to the demo account, then a driver opens the pages that fetch: Subscription (manage
# subscription, a code to add a device), Support (start the chat), the locations with an account
# refresh. The run fails when:
#   - the window does not answer a ping within 5 s, checked after every step;
#   - the client's RSS goes over the bound (ZARNIK_HOSTILE_RSS_MB, default 900 MB: the sanitizer
#     tree's client with its shadow memory and up to 256 MB of freed memory held in quarantine
#     (it peaked at 440-500 MB; the shipped client stays near 90 MB); what it catches is growth
#     without end), checked likewise;
#   - account.json or settings.json is missing afterwards, does not parse, or holds other than it
#     held (account.json: at sign-in; settings.json: before the start; only when the profiles
#     were last fetched may change);
#   - the client does not end with status 0 when its window is closed, or leaves a process;
#   - a sanitizer report of the client appears;
#   - within five minutes, a driven path got no hostile answer, or a kind was never sent.
# Usage: hostile_run.sh BUILD [SECONDS]   (default 90; the run goes on until all is covered)
# The test of the run itself puts stand-in clients in its place (ZARNIK_SOAK_CLIENT).
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-90}
here=$(cd "$(dirname "$0")" && pwd)
run_name=hostile

# shellcheck source-path=SCRIPTDIR
. "$here/lib.sh"
run_in_namespaces "$0" "$build" "$seconds"
run_setup "$build"
rss_limit_mb=${ZARNIK_HOSTILE_RSS_MB:-900}
answer_limit_ms=5000
files="$here/hostile_files.py"
command -v python3 >/dev/null || fail "python3 is not installed"

# The browser the client starts lives at a fixed path: in this mount namespace a stand-in there
# notes what it was asked to open.
# shellcheck disable=SC2016  # $1 is the stand-in's own
printf '#!/bin/sh\necho "$1" >> %s\n' "$work/browser-opened" > "$work/xdg-open"
chmod 0755 "$work/xdg-open"
mount --bind "$work/xdg-open" /usr/bin/xdg-open

start_desktop
start_service --subscription-address 127.0.0.2 --hostile "$work/tally"
fail_logs=("$work/service.out")  # which answer went where
# Settings a person chose before: dark, English, one program kept out of the tunnel.
mkdir -p "$work/data/zarnik-vpn" "$work/snapshot"
chmod 0700 "$work/data" "$work/data/zarnik-vpn"
(umask 077 && printf '%s' '{"theme":2,"language":"en","orbit_enabled":false,"lte":false,"selected_profile":null,'\
'"app_routing":{"mode":"exclude","excluded":[{"name":"Firefox","path":"/usr/bin/firefox"}],"included":[]}}' \
  > "$work/data/zarnik-vpn/settings.json")
cp "$work/data/zarnik-vpn/settings.json" "$work/snapshot/"
kill -USR1 "$service_pid"
start_client 127.0.0.2
locate navRow0 navRow1 navRow3 locationArea refreshServersButton backButton manageButton addDeviceButton \
  DevicesHeaderAction generateButton startChatButton

slowest=0
step=start
# The window answers a ping within the bound; the client's memory stays under its bound.
check_client() {
  local ms kb
  kill -0 "$client_pid" 2>/dev/null || fail "the client ended during the run (at $step)"
  ms=$("$xtool" answer "$client_pid" "$answer_limit_ms") ||
    fail "the window did not answer within $((answer_limit_ms / 1000)) s (at $step)"
  [ "$ms" -le "$slowest" ] || slowest=$ms
  kb=$(rss)
  [ "$kb" = "?" ] || [ "$kb" -le $((rss_limit_mb * 1024)) ] ||
    fail "the client's RSS is $((kb / 1024)) MB, over $rss_limit_mb MB (at $step)"
}

# The sign-in, against the hostile service too: a new installation is signed in to the demo
# account. Where it fails, "Open account" on the Subscription page asks again, and once signed
# in, a refresh on the locations page fetches the account and its profiles again.
signin_steps() {
  if python3 "$files" session "$client_data"; then
    echo navRow0 locationArea refreshServersButton backButton
  else
    echo navRow1 manageButton
  fi
}
signin_end=$((SECONDS + 180))
until python3 "$files" signed-in "$client_data"; do
  [ "$SECONDS" -lt "$signin_end" ] || fail "the client did not sign in and fetch its profiles within 180 s"
  for step in $(signin_steps); do
    click "$step"
    sleep 1
    check_client
  done
done
step=signed-in
cp "$client_data/account.json" "$work/snapshot/"
rss_start=$(rss)
echo "hostile: window ${width}x${height}, signed in, RSS ${rss_start} kB, hostile for ${seconds} s more"

# Not vacuous: the driven paths on both hosts meet the hostile service, and every kind is sent.
paths=("127.0.0.1 /api/mobile/installation" "127.0.0.1 /api/mobile/account"
       "127.0.0.2 /sub/demo-subscription-0001" "127.0.0.1 /api/mobile/billing"
       "127.0.0.1 /api/mobile/app-login/device-code" "127.0.0.1 /api/mobile/support/socket")
kinds=(truncated oversized_declared oversized_chunked wrong_types nulls deep_nesting slow endless redirect_loop
       redirect_away redirect_plain server_error server_error_retry)
# What has not met the service yet ($missing), from its tally.
covered() {
  local p k
  missing=()
  for p in "${paths[@]}"; do grep -Eqs "^path $p [1-9][0-9]* of " "$work/tally" || missing+=("the path $p"); done
  for k in "${kinds[@]}"; do grep -qs "^kind $k " "$work/tally" || missing+=("the kind $k"); done
  [ ${#missing[@]} -eq 0 ]
}

# One round of the driver: each step a click, a pause for what it starts, then the checks. The
# rounds go on for the given time and then until all is covered, for at most five minutes.
steps=(navRow1 manageButton addDeviceButton DevicesHeaderAction generateButton backButton backButton navRow3
       startChatButton navRow0 locationArea refreshServersButton backButton)
rounds=0
rss_peak=$rss_start
end=$((SECONDS + seconds))
limit=$((SECONDS + 300))
while [ "$SECONDS" -lt "$end" ] || ! covered; do
  if [ "$SECONDS" -ge "$limit" ]; then
    IFS=';' && fail "after $rounds rounds still no hostile answer to ${missing[*]}"
  fi
  for step in "${steps[@]}"; do
    click "$step"
    sleep 1
    check_client
    kb=$(rss)
    [ "$kb" = "?" ] || [ "$kb" -le "$rss_peak" ] || rss_peak=$kb
  done
  rounds=$((rounds + 1))
done
step=end
check_client

close_client
# Whatever the client started has ended too: only the run's own servers are left ($left).
nothing_left() {
  local d p c
  left=
  for d in /proc/[0-9]*; do
    p=${d#/proc/}
    case " 1 $x_pid $service_pid $bus_pid $portal_pid " in *" $p "*) continue ;; esac
    c=
    read -r c 2>/dev/null < "$d/comm" || continue
    left+=" $p ($c)"
  done
  [ -z "$left" ]
}
wait_until 10 $$ nothing_left || fail "left running after the client ended:$left"
kill -TERM "$service_pid"
wait "$service_pid" || true
check_sanitizer_reports
[ "$status" -eq 0 ] || fail "the client ended with status $status"
grep -q '"event":"shutdown_finished outcome=ok"' "$journal" || fail "the journal has no clean shut-down"

problems=$(python3 "$files" compare "$client_data" "$work/snapshot") ||
  fail "the stored files changed: $problems"

echo "hostile: ${rounds} rounds, slowest answer to a ping ${slowest} ms;" \
     "RSS at sign-in ${rss_start} kB, peak $rss_peak kB, bound $rss_limit_mb MB"
sed 's/^/hostile: sent /' "$work/tally"
echo "hostile: passed"
