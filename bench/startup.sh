#!/usr/bin/env bash
# One start of the client under its own Xvfb display, timed from outside:
#   bench/startup.sh PROGRAM PLATFORM_SIM WORK_DIR [PAINTWATCH]
# Lays the program and its artwork into WORK_DIR/app with a config.dll for a fresh platform-sim,
# starts the program and prints
#   mapped SECONDS      launch until the login window is on the screen
#   painted SECONDS     launch until a grab of that window shows its artwork (not one flat colour);
#                       PAINTWATCH (bench/PaintWatch.cpp) grabs every two milliseconds; without it
#                       xdotool and ImageMagick's import poll, which take 0.1 to 0.15 s a round
#   tree_mb MB          proportional set size of the program and every process it started, two
#                       seconds after the paint (the login window and its two browser views)
# then logs in as the sim's first demo user and prints
#   main SECONDS        from the login's Return key until the main window shows its artwork
#   main_tree_mb MB     the process tree five seconds later, the main window showing its page
# Everything it started is stopped by pid at the end. With PELLOR_FIRST_START=1 the program runs as
# on its first start after installation: a home folder of its own with nothing cached in it (no
# shader caches of Mesa or Qt, no engine data).
set -euo pipefail
program=$1
sim=$2
work=$3
watch=${4:-}
app="$work/app"
rm -rf "$app"
mkdir -p "$app"
cp "$program" "$app/"
cp -r "$(dirname "$program")/images" "$app/"

if [ -n "${PELLOR_FIRST_START:-}" ]; then
    rm -rf "$work/home"
    mkdir -p "$work/home"
    export HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache" XDG_CONFIG_HOME="$work/home/.config" \
        XDG_DATA_HOME="$work/home/.local/share"
fi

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
if [ -n "$watch" ]; then
    # Nothing else polls the display meanwhile: on a small machine the pollers would take the CPU
    # the client starts on.
    "$watch" --pid "$pid" --start-ns "$start" --timeout 30 >"$work/watch" ||
        { echo "startup: $(tail -3 "$work/app.log")" >&2; exit 1; }
    window=$(awk '$1 == "window" {print $2}' "$work/watch")
    mapped=$(awk '$1 == "mapped" {print $2}' "$work/watch")
    painted=$(awk '$1 == "painted" {print $2}' "$work/watch")
else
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
    mapped=$(seconds $((mapped - start)))
    painted=$(seconds $((painted - start)))
fi
sleep 2

# The process tree: the program and, recursively, its children (the browser's helper processes).
tree() { echo "$1"; for c in $(cat /proc/"$1"/task/*/children 2>/dev/null); do tree "$c"; done; }
total_kb=0
for p in $(tree "$pid"); do
    pss=$(awk '/^Pss:/ {print $2}' /proc/"$p"/smaps_rollup 2>/dev/null || echo 0)
    total_kb=$((total_kb + ${pss:-0}))
done
login_tree_kb=$total_kb
login_processes=$(tree "$pid" | wc -l)

# Log in as the first demo account (a store user), the way a clerk types it.
read -r _ user password _ < <(grep -m1 '^account ' "$work/sim.log")
# (xdotool complains about Xvfb's focus on stderr; that is noise.)
xdotool windowactivate --sync "$window" 2>/dev/null || true
xdotool key --window "$window" ctrl+a 2>/dev/null
xdotool type --window "$window" --delay 20 "$user" 2>/dev/null
xdotool key --window "$window" Tab 2>/dev/null
xdotool type --window "$window" --delay 20 "$password" 2>/dev/null
submitted=$(now)
if [ -n "$watch" ]; then
    "$watch" --pid "$pid" --start-ns "$submitted" --skip "$window" --min-width 601 --timeout 30 >"$work/watch-main" &
    watch_pid=$!
    xdotool key --window "$window" Return 2>/dev/null
    wait "$watch_pid" || { echo "startup: no main window within 30 s of the login" >&2; exit 1; }
    main_seconds=$(awk '$1 == "painted" {print $2}' "$work/watch-main")
else
    xdotool key --window "$window" Return 2>/dev/null
    main_window=""
    main_painted=""
    deadline=$((submitted + 30000000000))
    while [ -z "$main_painted" ]; do
        if [ -z "$main_window" ]; then
            for id in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null || true); do
                [ "$id" = "$window" ] && continue
                width=$(xdotool getwindowgeometry "$id" 2>/dev/null | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')
                [ "${width:-0}" -gt 600 ] && main_window=$id
            done
        else
            colours=$(import -window "$main_window" -format '%k' info: 2>/dev/null || echo 0)
            if [ "${colours:-0}" -gt 16 ]; then main_painted=$(now); fi
        fi
        if [ "$(now)" -gt "$deadline" ]; then echo "startup: no main window within 30 s of the login" >&2; exit 1; fi
        kill -0 "$pid" 2>/dev/null || { echo "startup: the program ended after the login" >&2; exit 1; }
    done
    main_seconds=$(seconds $((main_painted - submitted)))
fi
sleep 5
main_kb=0
for p in $(tree "$pid"); do
    pss=$(awk '/^Pss:/ {print $2}' /proc/"$p"/smaps_rollup 2>/dev/null || echo 0)
    main_kb=$((main_kb + ${pss:-0}))
done

echo "mapped $mapped"
echo "painted $painted"
echo "tree_mb $((login_tree_kb / 1024))"
echo "processes $login_processes"
# What the tree's memory is made of: its own (anonymous and shared memory), and the PSS of the two
# largest files it maps, the web engine's library and Mesa's software OpenGL (libLLVM, swrast).
parts=$(for p in $(tree "$pid"); do
    awk '/^[0-9a-f]+-[0-9a-f]+ / {name = $6} /^Pss:/ {
            if (name ~ /libQt6WebEngineCore/) engine += $2
            else if (name ~ /libLLVM|swrast_dri|libgallium/) gl += $2 }
         END {print engine + 0, gl + 0}' /proc/"$p"/smaps 2>/dev/null
    awk '/^Pss_Anon:/ {a = $2} /^Pss_Shmem:/ {s = $2} END {print "own", a + s}' /proc/"$p"/smaps_rollup 2>/dev/null
done | awk '$1 == "own" {own += $2; next} {engine += $1; gl += $2} END {printf "%d %d %d", own / 1024, engine / 1024, gl / 1024}')
read -r main_own main_engine main_gl <<<"$parts"

echo "main $main_seconds"
echo "main_tree_mb $((main_kb / 1024))"
echo "main_processes $(tree "$pid" | wc -l)"
echo "main_own_mb $main_own"
echo "main_engine_mb $main_engine"
echo "main_gl_mb $main_gl"
