#!/usr/bin/env bash
# The window soak for half an hour: the real client under Xvfb against the demo service, driven
# through the locations page, with its memory (RSS) at the start and the end.
# Usage: bench/window_soak.sh [minutes]   (default 30). The build folder is ZARNIK_BUILD_DIR
# (default build/); build-asan/ soaks the sanitizer build, whose memory is not the shipped one's.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${ZARNIK_BUILD_DIR:-$root/build}"
minutes=${1:-30}
jobs="${ZARNIK_JOBS:-4}"
cmake --build "$build" -j "$jobs" --target zarnik-vpn zarnik-fake-service zarnik-soak-portal zarnik-soak-x ui_tests
exec bash "$root/tests/soak/window_soak.sh" "$build" $((minutes * 60))
