#!/usr/bin/env bash
# Chat bubble layout: milliseconds to make and lay out one message bubble of 2,000 to 16,000
# UTF-16 units (best of five), as words and as one unbroken word, offscreen. The received
# bound (kMaxReceivedUnits) is chosen so that the worst of these stays well within a frame.
# Usage: bench/chat_layout.sh (after a build with tests)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${ZARNIK_BUILD_DIR:-$root/build}"
mkdir -p "$build/test-runtime"
QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software XDG_RUNTIME_DIR="$build/test-runtime" \
  "$build/tests/ui/ui_tests" -input "$root/bench/chat_layout/tst_chat_layout.qml" 2>&1 |
  sed -n 's/.*qml: \(units=.*\)/\1/p'
