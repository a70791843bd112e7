#!/usr/bin/env bash
# The reliability suite in one command: the fast part (server faults, hostile and broken input,
# concurrency; the same tests CTest runs), the SIGKILL crash loop with a recorded seed and the
# libFuzzer targets under AddressSanitizer and UBSan. Prints one table: case, expected, observed,
# pass. Exits non-zero when any row fails.
#
#   PELLOR_CRASH_SEED=N     seed of the crash loop (default: the current time; printed either way)
#   PELLOR_CRASH_KILLS=N    kills per operation (default 60)
#   PELLOR_FUZZ_SECONDS=N   time per fuzz target (default 60)
#   PELLOR_SOAK_MINUTES=N   least length of the soak run of the real client under Xvfb (default 30; 0 skips
#                           it); its memory curve and counts go to PELLOR_SOAK_DIR (default
#                           build/soak)
#
# A fuzz input that crashes a target is kept in tests/reliability/fuzz/crashes/<target>/; commit it
# with the fix, and the regression test of the ordinary suite runs it from then on.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
build="${PELLOR_BUILD_DIR:-$root/build}"
fuzzbuild="${PELLOR_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seed="${PELLOR_CRASH_SEED:-$(date +%s)}"
kills="${PELLOR_CRASH_KILLS:-60}"
fuzz_seconds="${PELLOR_FUZZ_SECONDS:-60}"
soak_minutes="${PELLOR_SOAK_MINUTES:-30}"
jobs="${PELLOR_JOBS:-2}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
table="$work/table.tsv"
: >"$table"
export PELLOR_RELIABILITY_TABLE="$table"
export QTWEBENGINE_DISABLE_SANDBOX=1 QT_QPA_PLATFORM=offscreen

row() { printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" >>"$table"; }

echo "== building"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
  cmake --build "$build" -j"$jobs" --target reliability_tests reliability_crash platform_sim pellorctl ||
  { echo "reliability: build failed"; exit 2; }

fast=(reliability_tests)

echo "== fast part"
for t in "${fast[@]}"; do
  if ! "$build/tests/reliability/$t" >"$work/$t.log" 2>&1; then
    row "fast part ($t)" "every test passes" "failures, see below" "FAIL"
    grep -E "^\[  FAILED|Failure" -A3 "$work/$t.log" | head -60
  fi
done

echo "== crash loop (seed $seed, $kills kills per operation)"
"$build/tests/reliability/reliability_crash" --seed "$seed" --kills "$kills" 2>&1 | grep -v '^platform_sim' ||
  true

echo "== fuzzers ($fuzz_seconds s each)"
targets=(SplitDelimited DecodeConfigValue IniReader SyncList DataFile LoginAnswer)
if CC=clang CXX=clang++ cmake -S "$root" -B "$fuzzbuild" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
     -DPELLOR_FUZZ=ON -DPELLOR_GUI=OFF -DPELLOR_TESTS=OFF -DPELLOR_BENCH=OFF >/dev/null &&
   cmake --build "$fuzzbuild" -j"$jobs" --target "${targets[@]/#/fuzz_}"; then
  for t in "${targets[@]}"; do
    crashes="$root/tests/reliability/fuzz/crashes/$t"
    mkdir -p "$work/corpus-$t" "$crashes"
    before=$(ls "$crashes" | wc -l)
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$fuzzbuild/tests/reliability/fuzz/fuzz_$t" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 \
      -max_len=65536 -artifact_prefix="$crashes/" "$work/corpus-$t" \
      "$root/tests/reliability/fuzz/corpus/$t" >"$work/fuzz-$t.log" 2>&1
    status=$?
    after=$(ls "$crashes" | wc -l)
    runs=$(grep -Eo 'Done [0-9]+ runs' "$work/fuzz-$t.log" | grep -Eo '[0-9]+' | tail -1)
    cov=$(grep -Eo 'cov: [0-9]+' "$work/fuzz-$t.log" | tail -1)
    if [ "$status" -eq 0 ] && [ "$after" -eq "$before" ]; then
      row "fuzz $t (${fuzz_seconds} s, ASan+UBSan)" "no crash, no sanitizer report" "${runs:-?} runs, $cov" "pass"
    else
      what=$(grep -Em1 'ERROR: (AddressSanitizer|libFuzzer|LeakSanitizer)|runtime error|broken promise' "$work/fuzz-$t.log")
      row "fuzz $t (${fuzz_seconds} s, ASan+UBSan)" "no crash, no sanitizer report" \
        "exit $status, $((after - before)) new inputs in tests/reliability/fuzz/crashes/$t: $what" "FAIL"
    fi
  done
else
  row "fuzz build (clang, libFuzzer, ASan+UBSan)" "builds" "build failed" "FAIL"
fi

if [ "$soak_minutes" -gt 0 ]; then
  echo "== soak ($soak_minutes min of the real client under Xvfb)"
  soak_dir="${PELLOR_SOAK_DIR:-$build/soak}"
  # The soak installs the client, which needs everything built.
  if cmake --build "$build" -j"$jobs" >/dev/null; then
    "$root/scripts/soak.sh" "$build" "$soak_minutes" "$soak_dir" >/dev/null
    echo "memory of the client's process tree, kB, at the same moment of every round (PSS, and own:"
    echo "anonymous + shared memory): $soak_dir/rounds.tsv; every minute: $soak_dir/memory.tsv"
    column -t "$soak_dir/rounds.tsv" 2>/dev/null || cat "$soak_dir/rounds.tsv"
  else
    row "soak: build" "builds" "build failed" "FAIL"
  fi
fi

echo
echo "== reliability table (crash seed $seed)"
awk -F'\t' '
  { n++; for (i = 1; i <= 4; i++) { cell[n, i] = $i; if (length($i) > w[i]) w[i] = length($i) } }
  END {
    if (w[1] > 60) w[1] = 60; if (w[2] > 50) w[2] = 50;
    printf "%-*s | %-*s | %s | %s\n", w[1], "case", w[2], "expected", "observed", "pass"
    for (r = 1; r <= n; r++)
      printf "%-*s | %-*s | %s | %s\n", w[1], cell[r, 1], w[2], cell[r, 2], cell[r, 3], cell[r, 4]
  }' "$table"
failed=$(awk -F'\t' '$4 != "pass"' "$table" | wc -l)
total=$(wc -l <"$table")
echo "$((total - failed)) of $total rows pass"
[ "$failed" -eq 0 ]
