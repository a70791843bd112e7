#!/usr/bin/env bash
# The client in a Wayland session: starts Debian's weston headless (with XWayland), starts the
# client from a folder installation of the build tree with the session's variables and no platform
# named, and logs in. The client is expected to choose XWayland itself; its windows are then X
# windows of weston's XWayland, where the login is typed. Outside CI (needs weston and xwayland;
# scripts/package.sh-style set-up installs them when missing).
#   wayland-check.sh              (PELLOR_BUILD_DIR: the build tree, default build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/common.sh"
build="${PELLOR_BUILD_DIR:-$root/build}"
install_missing weston xwayland xdotool

work=$(mktemp -d)
chmod 700 "$work"
cmake --install "$build" --prefix "$work/pellor" >/dev/null
app="$work/pellor"
at_exit 'rm -rf "$work"'
start_platform_sim "$work/sim.log" "$app/platform_sim" --port 0 --sales 20 --start-date recent --write-config "$app"
read -r _ user password _ < <(grep -m1 '^account ' "$work/sim.log")

export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
weston --backend=headless-backend.so --socket=wayland-pellor --xwayland --idle-time=0 \
    --width=1280 --height=800 >"$work/weston.log" 2>&1 &
weston_pid=$!
remember_process "$weston_pid"
xdisplay=""
for _ in $(seq 100); do
    xdisplay=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$work/weston.log")
    [ -n "$xdisplay" ] && [ -S "$XDG_RUNTIME_DIR/wayland-pellor" ] && break
    sleep 0.1
done
[ -n "$xdisplay" ] || { cat "$work/weston.log"; echo "wayland-check: weston did not start" >&2; exit 1; }

# The session as a Wayland desktop hands it to its programs: no QT_QPA_PLATFORM.
(
    unset QT_QPA_PLATFORM
    export WAYLAND_DISPLAY=wayland-pellor XDG_SESSION_TYPE=wayland DISPLAY="$xdisplay"
    [ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
    exec "$app/pellor"
) >"$work/client.log" 2>&1 &
client_pid=$!
remember_process "$client_pid"

export DISPLAY="$xdisplay"
if ! login=$(wait_window "$client_pid" '系统登陆'); then
    tail -20 "$work/client.log"
    echo "wayland-check: FAIL: no login window on XWayland ($xdisplay)" >&2
    exit 1
fi
echo "wayland-check: the login window is an X window on weston's XWayland ($xdisplay)"
sleep 2
activate_window "$login" || true
xdo key --window "$login" ctrl+a
xdo type --window "$login" --delay 20 "$user"
xdo key --window "$login" Tab
xdo type --window "$login" --delay 20 "$password"
xdo key --window "$login" Return
if ! wait_window "$client_pid" 'Tavro' >/dev/null; then
    tail -20 "$work/client.log"
    echo "wayland-check: FAIL: the main window did not open after the login" >&2
    exit 1
fi
echo "wayland-check: logged in as $user under weston; passed"
