#!/usr/bin/env bash
# The client in a Wayland session: starts Debian's weston headless (with XWayland), starts the
# client from a folder installation of the build tree with the session's variables and no platform
# named, and logs in. The client is expected to choose XWayland itself; its windows are then X
# windows of weston's XWayland, where the login is typed. Outside CI (needs weston and xwayland;
# scripts/package.sh-style set-up installs them when missing).
#   wayland-check.sh              (PELLOR_BUILD_DIR: the build tree, default build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${PELLOR_BUILD_DIR:-$root/build}"
missing=()
for p in weston xwayland xdotool; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

work=$(mktemp -d)
chmod 700 "$work"
cmake --install "$build" --prefix "$work/pellor" >/dev/null
app="$work/pellor"
"$app/platform_sim" --port 0 --sales 20 --start-date recent --write-config "$app" >"$work/sim.log" 2>&1 &
sim_pid=$!
weston_pid=""
client_pid=""
cleanup() {
    [ -n "$client_pid" ] && kill "$client_pid" 2>/dev/null
    [ -n "$weston_pid" ] && kill "$weston_pid" 2>/dev/null
    kill "$sim_pid" 2>/dev/null
    sleep 0.5
    rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 100); do grep -q '^listening on' "$work/sim.log" 2>/dev/null && break; sleep 0.1; done
read -r _ user password _ < <(grep -m1 '^account ' "$work/sim.log")

export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
weston --backend=headless-backend.so --socket=wayland-pellor --xwayland --idle-time=0 \
    --width=1280 --height=800 >"$work/weston.log" 2>&1 &
weston_pid=$!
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

export DISPLAY="$xdisplay"
xdo() { xdotool "$@" 2>/dev/null; }
wait_window() {
    for _ in $(seq 200); do
        id=$(xdo search --onlyvisible --name "$1" | tail -1 || true)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.2
    done
    return 1
}
if ! login=$(wait_window '系统登陆'); then
    tail -20 "$work/client.log"
    echo "wayland-check: FAIL: no login window on XWayland ($xdisplay)" >&2
    exit 1
fi
echo "wayland-check: the login window is an X window on weston's XWayland ($xdisplay)"
sleep 2
xdo windowactivate --sync "$login" || true
xdo key --window "$login" ctrl+a
xdo type --window "$login" --delay 20 "$user"
xdo key --window "$login" Tab
xdo type --window "$login" --delay 20 "$password"
xdo key --window "$login" Return
if ! wait_window 'Tavro' >/dev/null; then
    tail -20 "$work/client.log"
    echo "wayland-check: FAIL: the main window did not open after the login" >&2
    exit 1
fi
echo "wayland-check: logged in as $user under weston; passed"
