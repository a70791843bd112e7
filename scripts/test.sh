#!/usr/bin/env bash
# Builds Pellor and runs every test with CTest. Installs what it needs first. The build stops at a
# compiler warning, and the names must follow the rule in .clang-tidy.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/format.sh" --check
build="${PELLOR_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLOR_WARNINGS_AS_ERRORS=ON
cmake --build "$build" -j"$(nproc)"
"$root/scripts/naming.sh" "$build"
# WebEngine refuses to run as root without its sandbox switched off; windows run offscreen.
export QTWEBENGINE_DISABLE_SANDBOX=1 QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" "$@"
