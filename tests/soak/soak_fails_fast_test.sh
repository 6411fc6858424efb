#!/usr/bin/env bash
# A window soak that cannot start, or is stopped, ends with a line that says why and leaves no
# process behind: not in its process group, none with its mark in the environment, and its
# work folder is gone. A limit of 30 s per case is only a safety net.
# Usage: soak_fails_fast_test.sh BUILD
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/zarnik-soak-test-XXXXXX")
trap 'rm -rf "$tmp"' EXIT

cat > "$tmp/exiting-client" <<'EOF'
#!/bin/sh
echo "exiting-client: could not connect to display $DISPLAY" >&2
exit 3
EOF
chmod +x "$tmp/exiting-client"

# name | stand-in variable | signal the soak gets once its X server runs, if any | lines the output
# must have (";" between)
cases=(
  "client exits at once|ZARNIK_SOAK_CLIENT=$tmp/exiting-client||soak: the client ended before its window was shown (status 3);exiting-client: could not connect to display :0"
  "display never answers|ZARNIK_SOAK_XSERVER=$here/silent_xserver.py||soak: the display :0 did not answer within 15 s"
  "X server ends at start|ZARNIK_SOAK_XSERVER=/bin/false||soak: the X server ended at start"
  "stopped while it waits|ZARNIK_SOAK_XSERVER=$here/silent_xserver.py|TERM|soak: stopped by SIGTERM"
  "killed while it waits|ZARNIK_SOAK_XSERVER=$here/silent_xserver.py|KILL|soak: stopped by SIGTERM"
)

failures=0
set -m  # each soak in a process group of its own
for row in "${cases[@]}"; do
  IFS='|' read -r name standin signal expect <<<"$row"
  dir="$tmp/case"
  rm -rf "$dir" && mkdir "$dir"
  mark="ZARNIK_SOAK_TEST_MARK=$$-$RANDOM"
  start=$EPOCHREALTIME
  env "$mark" "$standin" TMPDIR="$dir" timeout --verbose -k 5 30 bash "$here/window_soak.sh" "$build" 30 \
    >"$dir/out" 2>&1 &
  group=$!
  if [ -n "$signal" ]; then
    # The soak's own process (not its group), once its X server has announced a display.
    for _ in $(seq 1 100); do
      announced=$(find "$dir" -path '*/zarnik-soak-*/x-display' -size +0 2>/dev/null)
      [ -n "$announced" ] && break
      sleep 0.1
    done
    soak=$(pgrep -P "$group" -x bash || true)
    [ -n "$soak" ] && kill -s "$signal" "$soak"
  fi
  status=0
  wait "$group" 2>/dev/null || status=$?  # no "Killed" notice from the shell
  took=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
  # A soak killed outright cannot wait for its namespace to end: that goes on without it.
  if [ "$signal" = KILL ]; then
    for _ in $(seq 1 100); do
      pgrep -g "$group" >/dev/null || break
      sleep 0.1
    done
  fi
  problems=()
  [ "$status" -ne 0 ] || problems+=("ended with status 0")
  ! grep -q '^timeout: sending signal' "$dir/out" || problems+=("still running after 30 s")
  IFS=';' read -r -a lines <<<"$expect"
  for l in "${lines[@]}"; do
    grep -qF -- "$l" "$dir/out" || problems+=("no line \"$l\"")
  done
  left=$(pgrep -g "$group" -a || true)
  [ -z "$left" ] || problems+=("left in its process group: $left")
  marked=$(grep -lzF -- "$mark" /proc/[0-9]*/environ 2>/dev/null || true)
  [ -z "$marked" ] || problems+=("left with its mark: $marked")
  ! compgen -G "$dir/zarnik-soak-*" >/dev/null || problems+=("its work folder is left")
  if [ ${#problems[@]} -eq 0 ]; then
    printf 'ok   %-24s %5s s  %s\n' "$name" "$took" "$(grep -m1 '^soak:' "$dir/out")"
  else
    failures=$((failures + 1))
    printf 'FAIL %-24s %5s s  status %s\n' "$name" "$took" "$status"
    printf '     %s\n' "${problems[@]}"
    sed 's/^/     | /' "$dir/out"
  fi
done
[ "$failures" -eq 0 ]
