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
kill -TERM "$pid"
wait "$pid"
pid=
