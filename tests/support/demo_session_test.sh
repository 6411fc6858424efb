#!/usr/bin/env bash
# One demo run as scripts/run starts it, in a network namespace of its own, with a stand-in for
# the client that notes what it was given: a shell without XDG_RUNTIME_DIR gets a private
# runtime folder (0700, gone after the run), one with it keeps its own; the client reaches the
# demo service through the addresses and authority it is given.
set -euo pipefail
session="$1"
service="$2"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

mkdir -p "$dir/build/src" "$dir/build/tests/support" "$dir/tmp"
ln -s "$service" "$dir/build/tests/support/zarnik-fake-service"
cat > "$dir/build/src/zarnik-vpn" <<EOF
#!/usr/bin/env bash
set -eu
{
  echo "\$XDG_RUNTIME_DIR"
  stat -c '%a %u' "\$XDG_RUNTIME_DIR"
  id -u
  curl -sf --cacert "\$SSL_CERT_FILE" "\$ZARNIK_API_BASE/api/mobile/account" | grep -c '"status":"active"'
} > "$dir/seen"
EOF
chmod +x "$dir/build/src/zarnik-vpn"

# Root makes the namespace directly; others through a user namespace, as scripts/run does.
in_namespace() {
  if unshare --net true 2>/dev/null; then
    unshare --net -- "$@"
  elif unshare --user --map-root-user --net true 2>/dev/null; then
    unshare --user --map-root-user --net -- "$@"
  else
    echo "no network namespace can be made here" >&2
    exit 77
  fi
}

# Without a runtime folder.
(unset XDG_RUNTIME_DIR; TMPDIR="$dir/tmp" in_namespace "$session" "$dir/build" --private-net < /dev/null)
runtime=$(sed -n 1p "$dir/seen")
case "$runtime" in "$dir/tmp/"*) ;; *) echo "runtime folder not private: $runtime" >&2; exit 1 ;; esac
[ "$(sed -n 2p "$dir/seen")" = "700 $(sed -n 3p "$dir/seen")" ]
[ "$(sed -n 4p "$dir/seen")" = 1 ]
[ ! -e "$runtime" ]
[ -z "$(ls -A "$dir/tmp")" ]

# With one, it is kept.
mkdir -m 0700 "$dir/own"
rm -f "$dir/seen"
(export XDG_RUNTIME_DIR="$dir/own"; TMPDIR="$dir/tmp" in_namespace "$session" "$dir/build" --private-net < /dev/null)
[ "$(sed -n 1p "$dir/seen")" = "$dir/own" ]
[ -d "$dir/own" ]
