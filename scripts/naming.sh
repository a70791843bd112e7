#!/usr/bin/env bash
# Checks the names in every C++ source against the rule in .clang-tidy (clang-tidy's
# readability-identifier-naming), through the compile commands of a configured build.
#   scripts/naming.sh [BUILD_DIR]          fails and lists each name that breaks the rule
#   scripts/naming.sh --fix [BUILD_DIR]    renames them, with every use the build compiles
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
fix=()
if [ "${1:-}" = "--fix" ]; then
  fix=(-fix)
  shift
fi
build="${1:-${PELLOR_BUILD_DIR:-$root/build}}"
if [ ! -f "$build/compile_commands.json" ]; then
  echo "naming: no $build/compile_commands.json; configure the build first" >&2
  exit 1
fi
folders='app|bench|browser|core|data|dataui|login|platform-sim|shell|stats|tests|tools|widgets'
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Generated sources (moc, the collator's image) live in the build folder and are left out.
if ! run-clang-tidy -p "$build" -j "$(nproc)" -quiet "${fix[@]}" \
    -header-filter "^$root/($folders)/" "^$root/($folders)/.*\\.cpp\$" >"$log" 2>&1; then
  grep -E 'error:|warning:' "$log" | sort -u >&2 || cat "$log" >&2
  echo "naming: the names above break the rule in .clang-tidy (scripts/naming.sh --fix renames them)" >&2
  exit 1
fi
