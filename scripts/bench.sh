#!/usr/bin/env bash
# Builds Pellor in Release and runs the benchmark suite: every data job against its anchor, one
# table of medians, ratios and peak memory. Installs what it needs first. Takes under ten minutes.
#   scripts/bench.sh                 print the table
#   scripts/bench.sh --record        also write it to bench/RESULTS.md
# Any other arguments go to pellor_bench (--runs N, --only sync,datafile,reports,paging,startup, ...).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
build="${PELLOR_BENCH_BUILD_DIR:-$root/build-bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELLOR_TESTS=OFF > /dev/null
cmake --build "$build" -j"$(nproc)" --target pellor_bench platform_sim
args=()
# The client program, for the start-up lines, when this tree has one.
if [ -f "$root/app/CMakeLists.txt" ]; then
  cmake --build "$build" -j"$(nproc)" --target pellor pellor_statwindow_bench pellor_modulepage_bench
  args+=(--gui "$build/pellor" --stat-window "$build/bench/pellor_statwindow_bench"
         --module-page "$build/bench/pellor_modulepage_bench")
fi
for a in "$@"; do
  if [ "$a" = "--record" ]; then args+=(--results "$root/bench/RESULTS.md"); else args+=("$a"); fi
done
exec "$build/bench/pellor_bench" "${args[@]}"
