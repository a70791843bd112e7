#!/usr/bin/env bash
# One start of the client under its own Xvfb display, timed from outside:
#   bench/startup.sh PROGRAM PLATFORM_SIM WORK_DIR
# Lays the program and its artwork into WORK_DIR/app with a config.dll for a fresh platform-sim,
# starts the program and prints
#   mapped SECONDS      launch until the login window is on the screen
#   painted SECONDS     launch until a grab of that window shows its artwork (not one flat colour)
#   tree_mb MB          proportional set size of the program and every process it started, two
#                       seconds after the paint (the login window and its two browser views)
# Everything it started is stopped by pid at the end.
set -euo pipefail
program=$1
sim=$2
work=$3
app="$work/app"
rm -rf "$app"
mkdir -p "$app"
cp "$program" "$app/"
cp -r "$(dirname "$program")/images" "$app/"

pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT

rm -f "$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "startup: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -1 "$work/display")"

"$sim" --port 0 --sales 100 --write-config "$app" >"$work/sim.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q '^listening on' "$work/sim.log" 2>/dev/null && break; sleep 0.05; done

export QTWEBENGINE_DISABLE_SANDBOX=1
now() { date +%s%N; }
seconds() { awk -v n="$1" 'BEGIN { printf "%.3f", n / 1e9 }'; }
start=$(now)
"$app/$(basename "$program")" >"$work/app.log" 2>&1 &
pid=$!
pids+=($pid)

window=""
mapped=""
deadline=$((start + 30000000000))
while [ -z "$window" ]; do
    window=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -1 || true)
    [ -n "$window" ] && mapped=$(now)
    if [ "$(now)" -gt "$deadline" ]; then echo "startup: no window in 30 s" >&2; exit 1; fi
    kill -0 "$pid" 2>/dev/null || { echo "startup: the program ended: $(tail -3 "$work/app.log")" >&2; exit 1; }
done
painted=""
while [ -z "$painted" ]; do
    colours=$(import -window "$window" -format '%k' info: 2>/dev/null || echo 0)
    if [ "${colours:-0}" -gt 16 ]; then painted=$(now); fi
    if [ "$(now)" -gt "$deadline" ]; then echo "startup: the window stayed blank" >&2; exit 1; fi
done
sleep 2

# The process tree: the program and, recursively, its children (the browser's helper processes).
tree() { echo "$1"; for c in $(cat /proc/"$1"/task/*/children 2>/dev/null); do tree "$c"; done; }
total_kb=0
for p in $(tree "$pid"); do
    pss=$(awk '/^Pss:/ {print $2}' /proc/"$p"/smaps_rollup 2>/dev/null || echo 0)
    total_kb=$((total_kb + ${pss:-0}))
done
echo "mapped $(seconds $((mapped - start)))"
echo "painted $(seconds $((painted - start)))"
echo "tree_mb $((total_kb / 1024))"
echo "processes $(tree "$pid" | wc -l)"
