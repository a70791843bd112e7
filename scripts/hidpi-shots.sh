#!/usr/bin/env bash
# Screenshots of the login and main windows at 100 %, at 200 % by Qt's scale factor
# (QT_SCALE_FACTOR=2) and at 200 % by the X resource a desktop sets (Xft.dpi: 192), on a
# virtual display, from a folder installation of the build tree; for looking at, outside CI.
#   hidpi-shots.sh [OUT_DIR]          (PELLOR_BUILD_DIR: the build tree, default build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${PELLOR_BUILD_DIR:-$root/build}"
out=$(mkdir -p "${1:-$build/hidpi}" && cd "${1:-$build/hidpi}" && pwd)
command -v xrdb >/dev/null || DEBIAN_FRONTEND=noninteractive ${SUDO:-$([ "$(id -u)" -ne 0 ] && echo sudo)} \
    apt-get install -y -qq --no-install-recommends x11-xserver-utils
work=$(mktemp -d)
cmake --install "$build" --prefix "$work/pellor" >/dev/null
app="$work/pellor"

"$app/platform_sim" --port 0 --sales 50 --start-date recent --write-config "$app" >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do grep -q '^listening on' "$work/sim.log" 2>/dev/null && break; sleep 0.1; done
read -r _ user password _ < <(grep -m1 '^account ' "$work/sim.log")

display_number=140
while [ -e "/tmp/.X11-unix/X$display_number" ] || [ -e "/tmp/.X$display_number-lock" ]; do
    display_number=$((display_number + 1))
done
export DISPLAY=":$display_number"
Xvfb "$DISPLAY" -screen 0 2600x1700x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb_pid=$!
client_pid=""
cleanup() {
    [ -n "$client_pid" ] && kill "$client_pid" 2>/dev/null
    kill "$sim_pid" "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

xdo() { xdotool "$@" 2>/dev/null; }
wait_window() {
    for _ in $(seq 150); do
        id=$(xdo search --onlyvisible --name "$1" | tail -1 || true)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.2
    done
    return 1
}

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
    login=$(wait_window '系统登陆')
    sleep 4
    import -window "$login" "$out/login-$mode.png"
    xdo windowactivate --sync "$login" || true
    xdo key --window "$login" ctrl+a
    xdo type --window "$login" --delay 20 "$user"
    xdo key --window "$login" Tab
    xdo type --window "$login" --delay 20 "$password"
    xdo key --window "$login" Return
    main=$(wait_window 'Tavro')
    sleep 5
    import -window "$main" "$out/main-$mode.png"
    kill "$client_pid" 2>/dev/null || true
    wait "$client_pid" 2>/dev/null || true
    client_pid=""
done
for f in "$out"/*.png; do echo "  $f $(identify -format '%wx%h' "$f")"; done
