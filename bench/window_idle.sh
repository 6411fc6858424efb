#!/usr/bin/env bash
# The window at rest beside a reference Qt Quick scene, in one run: CPU of the process and its
# threads, frames rendered, memory, on Home, on every page, unmapped and covered; then a perf
# profile of Home at rest; then Home connected, through a stand-in for pkexec and the helper, and
# its profile. The demo service and the client run in network and mount namespaces of their own
# under a private Xvfb. Prints a table of the figures and the goals.
# Usage: bench/window_idle.sh [--seconds N] [--size WxH] [--software | --opengl] [--no-profile] [--keep]
#   --seconds N   length of each measurement (default 10)
#   --size WxH    the window resized to WxH once shown (default: the size it takes)
#   --software    Qt Quick's software scene graph, set by QT_QUICK_BACKEND
#   --opengl      OpenGL on Mesa's llvmpipe, set by QSG_RHI_BACKEND
#   (neither: the client's own choice, the software scene graph on llvmpipe)
# The build folder is ZARNIK_BUILD_DIR (default build/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${ZARNIK_BUILD_DIR:-$root/build}"

if [ -z "${ZARNIK_WINDOW_IDLE_NETNS:-}" ]; then
  cmake --build "$build" -j "${ZARNIK_JOBS:-6}" --target zarnik-vpn zarnik-fake-service
  # zarnik-soak-x covers the window for the covered row; the row is left out without it.
  cmake --build "$build" -j "${ZARNIK_JOBS:-6}" --target zarnik-soak-x >/dev/null 2>&1 || true
  export ZARNIK_WINDOW_IDLE_NETNS=1
  # The service takes port 443 on loopback; perf needs the real root of the machine, so a user
  # namespace is taken only when not root.
  if [ "$(id -u)" -eq 0 ]; then
    exec unshare --net --mount --kill-child -- bash "$0" "$@"
  fi
  exec unshare --user --map-root-user --net --mount --kill-child -- bash "$0" "$@"
fi
/usr/sbin/ip link set lo up
# The client starts its helper as /usr/bin/pkexec. In this mount namespace only, /usr/bin gets
# the stand-in laid over it (an overlay: pkexec need not be installed); without the overlay the
# connected rows are left out.
connect=()
if mount -t overlay zarnik-bench-bin -o "lowerdir=$root/bench/window_idle/stand_in:/usr/bin" /usr/bin; then
  connect=(--helper-stand-in)
else
  echo "window_idle: /usr/bin could not be overlaid; the connected rows are left out" >&2
fi
exec python3 "$root/bench/window_idle/measure.py" --build "$build" "${connect[@]}" "$@"
