#!/usr/bin/env bash
# Screenshots of the login and main windows at 100 %, at 200 % by Qt's scale factor
# (QT_SCALE_FACTOR=2) and at 200 % by the X resource a desktop sets (Xft.dpi: 192), on a
# virtual display, from a folder installation of the build tree; for looking at, outside CI.
#   hidpi-shots.sh [OUT_DIR]          (PELLOR_BUILD_DIR: the build tree, default build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/common.sh"
build="${PELLOR_BUILD_DIR:-$root/build}"
out=$(mkdir -p "${1:-$build/hidpi}" && cd "${1:-$build/hidpi}" && pwd)
install_for_commands xrdb:x11-xserver-utils
work=$(mktemp -d)
at_exit 'rm -rf "$work"'
cmake --install "$build" --prefix "$work/pellor" >/dev/null
app="$work/pellor"

start_platform_sim "$work/sim.log" "$app/platform_sim" --port 0 --sales 50 --start-date recent --write-config "$app"
read -r _ user password _ < <(grep -m1 '^account ' "$work/sim.log")

start_xvfb 2600x1700

export QTWEBENGINE_DISABLE_SANDBOX=1
cp "$app/config.dll" "$work/config.dll"
for mode in 100 200 xft200; do
    # Each run starts as the first: no remembered user, no database, the default banners.
    cp "$work/config.dll" "$app/config.dll"
    rm -f "$app/qzvdb.db"*
    cmake --install "$build" --prefix "$app" >/dev/null
    if [ "$mode" = xft200 ]; then
        echo "Xft.dpi: 192" | xrdb -nocpp -merge
        xrdb -query | grep -q "Xft.dpi:\s*192" || { echo "hidpi-shots: xrdb did not take Xft.dpi" >&2; exit 1; }
        "$app/pellor" >"$out/client-$mode.log" 2>&1 &
    else
        QT_SCALE_FACTOR=$((mode / 100)) "$app/pellor" >"$out/client-$mode.log" 2>&1 &
    fi
    client_pid=$!
    remember_process "$client_pid"
    login=$(wait_window "$client_pid" '系统登陆')
    sleep 4
    import -window "$login" "$out/login-$mode.png"
    activate_window "$login" || true
    xdo key --window "$login" ctrl+a
    xdo type --window "$login" --delay 20 "$user"
    xdo key --window "$login" Tab
    xdo type --window "$login" --delay 20 "$password"
    xdo key --window "$login" Return
    main=$(wait_window "$client_pid" 'Tavro')
    sleep 5
    import -window "$main" "$out/main-$mode.png"
    stop_process "$client_pid"
done
for f in "$out"/*.png; do echo "  $f $(identify -format '%wx%h' "$f")"; done
