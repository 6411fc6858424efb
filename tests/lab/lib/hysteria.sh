# The lab's Hysteria 2 server (tests/hysteria_server), built from Debian's Go sources (GOPATH
# mode, nothing downloaded) into LAB_DIR, and started in a namespace.
HY_SRC=$(realpath "$(dirname "${BASH_SOURCE[0]}")/../../hysteria_server")
HY_QUIC=/usr/share/gocode/src/github.com/lucas-clemente/quic-go

# _hysteria_overlay: LAB_DIR/quic-overlay/overlay.json, which builds quic-go with a switch
# (quic.IgnoreStopSending) that keeps a stream's send side open when the client asks the server
# to stop sending, as a hostile server does. The library answers that itself; the switch goes
# into a patched copy of its send_stream.go made here, so no quic-go source is kept.
_hysteria_overlay() {
  local dir=$LAB_DIR/quic-overlay
  mkdir -p "$dir" || return 1
  sed '/^func (s \*sendStream) handleStopSendingFrame(/a\
	if IgnoreStopSending {\
		return\
	}' "$HY_QUIC/send_stream.go" >"$dir/send_stream.go" || return 1
  grep -q 'if IgnoreStopSending' "$dir/send_stream.go" || { echo "send_stream.go: handleStopSendingFrame not found"; return 1; }
  cat >"$dir/lab_ignore_stop_sending.go" <<'GO'
package quic

// IgnoreStopSending: a STOP_SENDING from the peer leaves the stream's send side as it was.
var IgnoreStopSending bool
GO
  cat >"$dir/overlay.json" <<JSON
{"Replace": {"$HY_QUIC/send_stream.go": "$dir/send_stream.go",
             "$HY_QUIC/lab_ignore_stop_sending.go": "$dir/lab_ignore_stop_sending.go"}}
JSON
}

# hysteria_build: LAB_DIR/hysteria-server, or a skip (status 77) when the Go toolchain or
# quic-go is missing.
hysteria_build() {
  if command -v go >/dev/null && [ -d "$HY_QUIC" ] &&
    { _hysteria_overlay && (cd "$HY_SRC" && GOPATH=/usr/share/gocode GO111MODULE=off GOFLAGS= GOCACHE="$LAB_DIR/gocache" \
      go build -overlay "$LAB_DIR/quic-overlay/overlay.json" -o "$LAB_DIR/hysteria-server" .); } > "$LAB_DIR/go-build.log" 2>&1; then
    return 0
  fi
  cat "$LAB_DIR/go-build.log" 2>/dev/null
  echo "SKIP: the lab's Hysteria 2 server cannot be built (golang-go, golang-github-lucas-clemente-quic-go-dev)"
  exit 77
}

# hysteria_start NS ADDRESS PORT CERT KEY PASSWORD [OBFS [FLAG...]]: one server, tracked, its log
# LAB_DIR/hysteria-PORT.log; false when it does not listen within 10 s. FLAGs go to the server
# (-ignore-stop-sending, -keep-alive, -idle-timeout 90s...); OBFS may be empty before them.
hysteria_start() {
  local obfs=()
  [ -n "${7:-}" ] && obfs=(-obfs "$7")
  lab_bg "$1" "$LAB_DIR/hysteria-$3.log" "$LAB_DIR/hysteria-server" -listen "$2:$3" -cert "$4" -key "$5" \
    -password "$6" "${obfs[@]}" "${@:8}"
  lab_wait 120 grep -q listening "$LAB_DIR/hysteria-$3.log" ||
    _lab_die "the Hysteria 2 server on port $3 did not start: $(tail -n3 "$LAB_DIR/hysteria-$3.log")"
}
