#!/bin/bash
# Builds the lab's Hysteria 2 server from Debian's Go sources (GOPATH mode, nothing downloaded):
#   build.sh OUT_DIR GOCACHE_DIR  ->  OUT_DIR/hysteria-server
# Exits 77 when the Go toolchain or quic-go is missing.
# quic-go answers a STOP_SENDING with a RESET_STREAM inside the library; a hostile server does
# not (-ignore-stop-sending). The switch for it (quic.IgnoreStopSending) goes into a copy of the
# library's send_stream.go patched here, in OUT_DIR/quic-overlay, so no quic-go source is kept.
set -u
out=$1
cache=$2
src=$(cd "$(dirname "$0")" && pwd)
quic=/usr/share/gocode/src/github.com/lucas-clemente/quic-go
command -v go >/dev/null && [ -d "$quic" ] || exit 77
dir=$out/quic-overlay
mkdir -p "$dir" || exit 1
sed '/^func (s \*sendStream) handleStopSendingFrame(/a\
	if IgnoreStopSending {\
		return\
	}' "$quic/send_stream.go" >"$dir/send_stream.go" || exit 1
grep -q 'if IgnoreStopSending' "$dir/send_stream.go" || { echo "send_stream.go: handleStopSendingFrame not found"; exit 1; }
cat >"$dir/lab_ignore_stop_sending.go" <<'GO'
package quic

// IgnoreStopSending: a STOP_SENDING from the peer leaves the stream's send side as it was.
var IgnoreStopSending bool
GO
cat >"$dir/overlay.json" <<JSON
{"Replace": {"$quic/send_stream.go": "$dir/send_stream.go",
             "$quic/lab_ignore_stop_sending.go": "$dir/lab_ignore_stop_sending.go"}}
JSON
cd "$src" && GOPATH=/usr/share/gocode GO111MODULE=off GOFLAGS= GOCACHE="$cache" \
  go build -overlay "$dir/overlay.json" -o "$out/hysteria-server" .
