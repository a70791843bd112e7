#!/usr/bin/env bash
# Builds Pellor and starts the demo: the local platform server with a generated store, an
# installation folder with a config.dll pointing at it, and the client. Without a display the
# client runs under Xvfb and the walk through its windows is saved as screenshots.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/common.sh"
"$root/scripts/setup.sh"
build="${PELLOR_BUILD_DIR:-$root/build}"
demo="${PELLOR_DEMO_DIR:-$root/demo-run}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"

rm -rf "$demo/pellor"
mkdir -p "$demo"
cmake --install "$build" --prefix "$demo/pellor" >/dev/null
app="$demo/pellor"

# The platform server: a store with a few thousand sales over the last months.
sim_log="$demo/platform-sim.log"
start_platform_sim "$sim_log" "$build/platform-sim/platform_sim" --port 0 --sales 3000 --start-date recent \
    --write-config "$app"
url=$sim_url
echo "Platform server: $url (log: $sim_log)"
echo "Installation:    $app"
echo "Demo users (user, password, user type, store):"
grep '^account ' "$sim_log" | sed 's/^account /  /'

if [ ! -x "$app/pellor" ]; then
    echo "demo: the client is not built yet; the platform server keeps running (Ctrl+C ends it)."
    wait "$sim_pid"
    exit 0
fi

export QTWEBENGINE_DISABLE_SANDBOX=1
if [ -n "${DISPLAY:-}" ] && [ -z "${PELLOR_DEMO_HEADLESS:-}" ]; then
    "$app/pellor"
else
    shots="$demo/screenshots"
    "$root/scripts/demo-walk.sh" "$app" "$sim_log" "$shots"
    echo "Screenshots of the walk through the windows: $shots"
fi
