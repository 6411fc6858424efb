#!/usr/bin/env bash
# The demo's account is one state: the subscription card's figures (the account answer) and the
# reset dialog's (the traffic catalog) agree, a paid reset adds to the stock, a used one fills
# the allowance and takes one away, a paid renewal moves the end and the next renewal together.
# A port another program holds is named with what to do.
set -euo pipefail
service="$1"
dir=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT
"$service" --address 127.0.0.1 --port 0 --ca-out "$dir/ca.pem" --ready "$dir/ready" > /dev/null &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$dir/ready" ] && break; sleep 0.05; done
base=$(sed -n 1p "$dir/ready")
c=(curl -sf --cacert "$dir/ca.pem" -H 'Content-Type: application/json')
# One figure of a JSON answer, by a path of keys.
field() { python3 -c 'import json,sys
v = json.load(sys.stdin)
for k in sys.argv[1:]: v = v[k]
print(json.dumps(v))' "$@"; }
account() { "${c[@]}" "$base/api/mobile/account"; }
traffic() { "${c[@]}" "$base/api/mobile/billing/native?section=traffic"; }
# The card and the dialog show the same allowance and the same date.
agree() {
  local a t
  a=$(account)
  t=$(traffic)
  [ "$(field subscription traffic_wl_used_bytes <<< "$a")" = "$(field whitelist_reset used_bytes <<< "$t")" ]
  [ "$(field subscription traffic_wl_limit_bytes <<< "$a")" = "$(field whitelist_reset limit_bytes <<< "$t")" ]
  [ "$(field subscription expires_at <<< "$a")" = "$(field whitelist_reset reset_at <<< "$t")" ]
}
stock() { traffic | field whitelist_reset credits; }
flow=0
# Buys an option and pays it on the payment page.
buy() {
  flow=$((flow + 1))
  local checkout id
  checkout=$("${c[@]}" -X POST -d "{\"amount_minor\":$3,\"method\":\"freekassa_card\",\"option_id\":\"$2\",\"purchase_flow_id\":\"$(printf '%032x' "$flow")\",\"section\":\"$1\"}" \
    "$base/api/mobile/billing/native")
  id=$(field checkout_id <<< "$checkout" | tr -d '"')
  "${c[@]}" -X POST "$base/pay/$id" | grep -q 'Payment received'
  "${c[@]}" "$base/api/mobile/billing/native/$id" | grep -q '"status":"fulfilled"'
}
use_reset() { curl -s --cacert "$dir/ca.pem" -w ' %{http_code}' -X POST -d "{\"request_id\":\"$1\"}" "$base/api/mobile/billing/native/use-reset"; }

agree
[ "$(stock)" = 1 ]
[ "$(traffic | field whitelist_reset can_use)" = true ]
used=$(account | field subscription traffic_wl_used_bytes)
[ "$used" -gt 0 ]

# A bought and paid reset is one more in stock.
buy traffic reset_credit 9900
[ "$(stock)" = 2 ]
agree

# Using one fills the allowance and takes one from the stock; the same request again uses no other.
r1=11111111-1111-4111-8111-111111111111
[ "$(use_reset "$r1")" = '{"applied":true,"reset_credits":1} 200' ]
[ "$(use_reset "$r1")" = '{"applied":true,"reset_credits":1} 200' ]
[ "$(stock)" = 1 ]
[ "$(account | field subscription traffic_wl_used_bytes)" = 0 ]
[ "$(traffic | field whitelist_reset can_use)" = false ]
agree
# A full allowance needs none.
[ "$(use_reset 22222222-2222-4222-8222-222222222222)" = '{"error":"whitelist_reset_not_needed"} 409' ]
[ "$(stock)" = 1 ]

# A paid renewal moves the end and the allowance's next renewal on by its 30 days.
before=$(account | field subscription expires_at | tr -d '"')
buy renew month-5 29900
after=$(account | field subscription expires_at | tr -d '"')
[ $(( ($(date -d "$after" +%s) - $(date -d "$before" +%s)) / 86400 )) = 30 ]
agree
[ "$(stock)" = 1 ]

# Another program on the address and port: the demo names them and what to do.
port=${base##*:}
set +e
"$service" --address 127.0.0.1 --port "$port" --ca-out "$dir/ca2.pem" > /dev/null 2> "$dir/err"
status=$?
set -e
[ "$status" = 1 ]
grep -q "127.0.0.1:$port is already in use by another program" "$dir/err"
grep -q "Stop that program" "$dir/err"
! grep -q 'system:' "$dir/err"
