#!/usr/bin/env bash
# Journal benchmark: journal_log cost on the caller's thread while the writer is busy (median)
# and the entries per second the writer sustains. Usage: bench/journal.sh [folder] [calls]
# The folder holds the journal files while measuring (default: the temporary folder).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${ZARNIK_BUILD_DIR:-$root/build}"
bin="$build/bench/journal_bench"
if [[ ! -x "$bin" ]]; then
  # Not part of the CMake build yet: compile the journal's own sources alone.
  bin="${TMPDIR:-/tmp}/zarnik-journal-bench"
  g++ -std=c++20 -O2 -DNDEBUG -I"$root/src" \
    "$root/bench/journal/journal_bench.cpp" \
    "$root/src/core/journal.cpp" "$root/src/core/journal_file.cpp" \
    "$root/src/core/redaction.cpp" "$root/src/core/storage_dir.cpp" \
    -o "$bin" -licui18n -licuuc -lboost_json -pthread
fi
"$bin" "$@"
