# The lab's Hysteria 2 server (tests/hysteria_server), built from Debian's Go sources (GOPATH
# mode, nothing downloaded) into LAB_DIR, and started in a namespace.
HY_SRC=$(realpath "$(dirname "${BASH_SOURCE[0]}")/../../hysteria_server")

# hysteria_build: LAB_DIR/hysteria-server, or a skip (status 77) when the Go toolchain or
# quic-go is missing.
hysteria_build() {
  bash "$HY_SRC/build.sh" "$LAB_DIR" "$LAB_DIR/gocache" >"$LAB_DIR/go-build.log" 2>&1 && return 0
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
