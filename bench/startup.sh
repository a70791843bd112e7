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
source "$(dirname "$0")/../scripts/lib/common.sh"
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

start_xvfb 1280x1024
start_platform_sim "$work/sim.log" "$sim" --port 0 --sales 100 --write-config "$app"

export QTWEBENGINE_DISABLE_SANDBOX=1
now() { date +%s%N; }
seconds() { awk -v n="$1" 'BEGIN { printf "%.3f", n / 1e9 }'; }
start=$(now)
"$app/$(basename "$program")" >"$work/app.log" 2>&1 &
pid=$!
remember_process "$pid"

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
        window=$(window_of "$pid" '系统登陆')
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
activate_window "$window" || true
xdo key --window "$window" ctrl+a
xdo type --window "$window" --delay 20 "$user"
xdo key --window "$window" Tab
xdo type --window "$window" --delay 20 "$password"
submitted=$(now)
if [ -n "$watch" ]; then
    "$watch" --pid "$pid" --start-ns "$submitted" --skip "$window" --min-width 601 --timeout 30 >"$work/watch-main" &
    watch_pid=$!
    xdo key --window "$window" Return
    wait "$watch_pid" || { echo "startup: no main window within 30 s of the login" >&2; exit 1; }
    main_seconds=$(awk '$1 == "painted" {print $2}' "$work/watch-main")
else
    xdo key --window "$window" Return
    main_window=""
    main_painted=""
    deadline=$((submitted + 30000000000))
    while [ -z "$main_painted" ]; do
        if [ -z "$main_window" ]; then
            main_window=$(window_of "$pid" Tavro)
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
