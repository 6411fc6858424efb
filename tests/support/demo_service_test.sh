#!/usr/bin/env bash
# The demo service starts, answers as the demo account and stops on TERM.
set -euo pipefail
service="$1"
dir=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$dir"' EXIT
"$service" --address 127.0.0.1 --port 0 --ca-out "$dir/ca.pem" --ready "$dir/ready" &
pid=$!
for _ in $(seq 1 100); do [ -s "$dir/ready" ] && break; sleep 0.05; done
base=$(sed -n 1p "$dir/ready")
link=$(sed -n 2p "$dir/ready")
token=$(curl -sf --cacert "$dir/ca.pem" -X POST -d '{"installation_secret":"x"}' "$base/api/mobile/installation")
echo "$token" | grep -Eq '"access_token":"[A-Za-z0-9]{32}"'
curl -sf --cacert "$dir/ca.pem" "$base/api/mobile/account" | grep -q "\"subscription_url\":\"$link\""
curl -sf --cacert "$dir/ca.pem" "$link" | grep -q '"protocol":"vless"'
curl -sf --cacert "$dir/ca.pem" "$base/api/mobile/support/socket" | grep -Eq '"token":"[0-9a-f]{64}"'
curl -sf --cacert "$dir/ca.pem" "$base/api/mobile/support" | grep -q '"role":"support"'
# A renewal bought and paid on the payment page moves the subscription's expiry on.
c=(curl -sf --cacert "$dir/ca.pem")
"${c[@]}" "$base/api/mobile/billing/native?section=renew" | grep -q '"id":"month-5"'
before=$("${c[@]}" "$base/api/mobile/account" | grep -o '"expires_at":"[^"]*"')
checkout=$("${c[@]}" -X POST -H 'Content-Type: application/json' \
  -d '{"amount_minor":29900,"method":"freekassa_card","option_id":"month-5","purchase_flow_id":"0123456789abcdef0123456789abcdef","section":"renew"}' \
  "$base/api/mobile/billing/native")
id=$(echo "$checkout" | grep -o '"checkout_id":"[^"]*"' | cut -d'"' -f4)
echo "$checkout" | grep -q "\"pay_url\":\"$base/pay/$id\""
"${c[@]}" "$base/pay/$id" | grep -q '<form method=post>'
"${c[@]}" -X POST "$base/pay/$id" | grep -q 'Payment received'
"${c[@]}" "$base/api/mobile/billing/native/$id" | grep -q '"status":"fulfilled"'
after=$("${c[@]}" "$base/api/mobile/account" | grep -o '"expires_at":"[^"]*"')
[ "$before" != "$after" ]

# Manage subscription: a one-time code for the website's billing page, whose form sends the
# browser on to the payment page of a renewal; paying it there moves the expiry on again.
code=$("${c[@]}" -X POST -d '{"section":"renew"}' "$base/api/mobile/billing" | sed -E 's/^\{"code":"([A-Za-z0-9_-]{43})"\}$/\1/')
[ "${#code}" -eq 43 ]
"${c[@]}" "$base/account/mobile/billing" | grep -q '<form method="post" action="/account/mobile/billing">'
to=$("${c[@]}" -o /dev/null -w '%{http_code} %{redirect_url}' -d "code=$code" "$base/account/mobile/billing")
[[ "$to" =~ ^303\ $base/pay/([0-9a-f-]{36})$ ]]
id=${BASH_REMATCH[1]}
"${c[@]}" "$base/pay/$id" | grep -q 'Order month-5 for 299.00'
[ "$(curl -s --cacert "$dir/ca.pem" -o /dev/null -w '%{http_code}' -d "code=$code" "$base/account/mobile/billing")" = 404 ]
"${c[@]}" -X POST "$base/pay/$id" | grep -q 'Payment received'
renewed=$("${c[@]}" "$base/api/mobile/account" | grep -o '"expires_at":"[^"]*"')
[ "$renewed" != "$after" ]
# The terminal pays the newest order where the browser cannot reach the page.
"${c[@]}" -X POST -d '{"section":"renew"}' "$base/api/mobile/billing" >/dev/null
"${c[@]}" -X POST "$base/demo/pay-newest" | grep -q '"ok":true'
[ "$("${c[@]}" "$base/api/mobile/account" | grep -o '"expires_at":"[^"]*"')" != "$renewed" ]
[ "$(curl -s --cacert "$dir/ca.pem" -o /dev/null -w '%{http_code}' -X POST "$base/demo/pay-newest")" = 404 ]
[ "$("${c[@]}" -X POST -d '{"section":"traffic"}' -o /dev/null -w '%{http_code}' "$base/api/mobile/billing" || true)" != 200 ]

# A removed device leaves the list; a second removal finds nothing.
pixel=1f2e3d4c-5b6a-4978-8a9b-0c1d2e3f4a5b
"${c[@]}" "$base/api/mobile/account" | grep -q "\"id\":\"$pixel\""
[ "$("${c[@]}" -o /dev/null -w '%{http_code}' -X DELETE "$base/api/mobile/devices/$pixel")" = 204 ]
account=$("${c[@]}" "$base/api/mobile/account")
! echo "$account" | grep -q "$pixel"
echo "$account" | grep -q '"used_count":1'
[ "$(curl -s --cacert "$dir/ca.pem" -o /dev/null -w '%{http_code}' -X DELETE "$base/api/mobile/devices/$pixel")" = 404 ]

# The support desk answers a message a moment later.
"${c[@]}" -X POST -d '{"clientId":"0b6f3c1e-8a2d-4f5b-9c7e-1d2a3b4c5d6e","text":"Hello"}' "$base/api/mobile/support" |
  grep -q '"text":"Hello"'
answered=
for _ in $(seq 1 200); do
  if "${c[@]}" "$base/api/mobile/support" | grep -q 'An agent has picked it up'; then answered=1; break; fi
  sleep 0.05
done
[ -n "$answered" ]
kill -TERM "$pid"
wait "$pid"
pid=

# Without a subscription: the printed code signs the installation in, the link page confirms.
rm -f "$dir/ready"
"$service" --address 127.0.0.1 --port 0 --ca-out "$dir/ca.pem" --ready "$dir/ready" --no-subscription > "$dir/out" &
pid=$!
for _ in $(seq 1 100); do [ -s "$dir/ready" ] && break; sleep 0.05; done
base=$(sed -n 1p "$dir/ready")
link=$(sed -n 2p "$dir/ready")
grep -q "sign in with the code 246810" "$dir/out"
call() { curl -sf --cacert "$dir/ca.pem" -H "Authorization: Bearer $1" -H "Content-Type: application/json" "${@:2}"; }
token=$(curl -sf --cacert "$dir/ca.pem" -X POST -d '{"installation_secret":"x"}' "$base/api/mobile/installation" |
  sed -E 's/.*"access_token":"([A-Za-z0-9]{32})".*/\1/')
call "$token" "$base/api/mobile/account" | grep -q '"status":"none"'
call "$token" -X POST -d '{"code":"246810"}' "$base/api/mobile/app-login/code/redeem" | grep -q '"ok":true'
call "$token" "$base/api/mobile/account" | grep -q "\"subscription_url\":\"$link\""
# A second installation signs in through the confirmation page.
other=$(curl -sf --cacert "$dir/ca.pem" -X POST -d '{"installation_secret":"y"}' "$base/api/mobile/installation" |
  sed -E 's/.*"access_token":"([A-Za-z0-9]{32})".*/\1/')
start=$(call "$other" -X POST -d '{"provider":"website"}' "$base/api/mobile/link/start")
device=$(echo "$start" | sed -E 's/.*"device_code":"([^"]+)".*/\1/')
user=$(echo "$start" | sed -E 's/.*"user_code":"([A-Z0-9]{8})".*/\1/')
echo "$start" | grep -q "\"verification_uri_complete\":\"$base/account/mobile?provider=website\""
curl -sf --cacert "$dir/ca.pem" "$base/account/mobile" | grep -q '<form method="post" action="/account/mobile/confirm">'
pending=$(curl -s --cacert "$dir/ca.pem" -H "Authorization: Bearer $other" -X POST -d "{\"device_code\":\"$device\"}" \
  "$base/api/mobile/link/poll")
echo "$pending" | grep -q '"error":"authorization_pending"'
curl -sf --cacert "$dir/ca.pem" -X POST -d "user_code=$user" "$base/account/mobile/confirm" | grep -q Confirmed
call "$other" -X POST -d "{\"device_code\":\"$device\"}" "$base/api/mobile/link/poll" | grep -q "\"access_token\":\"$other\""
# The terminal's confirmation, for a browser that cannot reach the demo.
start=$(call "$other" -X POST -d '{"provider":"telegram"}' "$base/api/mobile/link/start")
device=$(echo "$start" | sed -E 's/.*"device_code":"([^"]+)".*/\1/')
curl -sf --cacert "$dir/ca.pem" -X POST "$base/demo/confirm-newest" | grep -q '"ok":true'
call "$other" -X POST -d "{\"device_code\":\"$device\"}" "$base/api/mobile/link/poll" | grep -q '"access_token"'
kill -TERM "$pid"
wait "$pid"
pid=
