#!/usr/bin/env bash
# The installed package, walked through as a store clerk would: installs dist/pellor_*.deb and the
# platform server's package with apt, adds a normal user, and as that user, with Chromium's
# sandbox on, starts the client from its desktop entry's command on a virtual display: login,
# synchronisation, statistics, a data file exported, exit. Then checks that everything landed in
# the clerk's data folder and nothing beside the program, and removes the packages again.
# Outside CI (it installs packages and adds a user, so it runs as root), after scripts/package.sh.
#   package-walk.sh [DIST_DIR]     screenshots and logs go to DIST_DIR/walk
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dist=$(cd "${1:-$root/dist}" && pwd)
[ "$(id -u)" -eq 0 ] || { echo "package-walk: run as root: it installs packages and adds a user" >&2; exit 2; }
client_deb=$(ls "$dist"/pellor_*_amd64.deb | tail -1)
sim_deb=$(ls "$dist"/pellor-platform-sim_*_amd64.deb | tail -1)
out="$dist/walk"
rm -rf "$out"
mkdir -p "$out"
failures=0
check() { # description, then a command that must succeed
    local what=$1
    shift
    if "$@"; then echo "  ok    $what"; else echo "  FAIL  $what"; failures=$((failures + 1)); fi
}

export DEBIAN_FRONTEND=noninteractive
echo "package-walk: installing $(basename "$client_deb") and $(basename "$sim_deb")"
apt-get install -y -qq "$client_deb" "$sim_deb" >"$out/apt-install.log" 2>&1 ||
    { cat "$out/apt-install.log"; exit 1; }
find /usr/lib/pellor -printf '%p %s %T@\n' | sort >"$out/program-before.txt"

clerk=pellor-clerk
id "$clerk" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash "$clerk"
home=$(getent passwd "$clerk" | cut -d: -f6)
rm -rf "$home/.local/share/pellor" "$home/backup.xml" "$home"/*销售数据*.xml

display_number=120
while [ -e "/tmp/.X11-unix/X$display_number" ] || [ -e "/tmp/.X$display_number-lock" ]; do
    display_number=$((display_number + 1))
done
export DISPLAY=":$display_number"
# The clerk is a different user from the display's owner: -ac lets it connect.
Xvfb "$DISPLAY" -screen 0 1280x800x24 -nolisten tcp -ac >/dev/null 2>&1 &
xvfb_pid=$!
sim_pid=""
client_pid=""
cleanup() {
    [ -n "$client_pid" ] && kill "$client_pid" 2>/dev/null
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
    kill "$xvfb_pid" 2>/dev/null
    true
}
trap cleanup EXIT
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

# The clerk's session: a clean environment, so nothing of root's (such as a sandbox switch) leaks in.
as_clerk() {
    setpriv --reuid="$clerk" --regid="$clerk" --init-groups \
        env -i HOME="$home" USER="$clerk" LOGNAME="$clerk" PATH=/usr/local/bin:/usr/bin:/bin \
        LANG=C.UTF-8 DISPLAY="$DISPLAY" "$@"
}

data=$(as_clerk pellorctl where)
check "pellorctl where names the clerk's data folder ($data)" [ "$data" = "$home/.local/share/pellor/" ]

# The platform server, as the store's technician would point the terminal at it.
# (In a subshell that execs, so that $! is the server's own process and cleanup ends it.)
(exec setpriv --reuid="$clerk" --regid="$clerk" --init-groups env -i HOME="$home" PATH=/usr/bin:/bin \
    /usr/lib/pellor-platform-sim/platform_sim --port 0 --sales 400 --start-date recent \
    --write-config "$data") >"$out/platform-sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do grep -q '^listening on' "$out/platform-sim.log" 2>/dev/null && break; sleep 0.1; done
read -r _ user password _ < <(grep -m1 '^account ' "$out/platform-sim.log")
store=$(grep -m1 '^account ' "$out/platform-sim.log" | sed 's/.*store=//')

xdo() {
    local status
    { xdotool "$@" 2>&1 1>&3 3>&- | { grep -v 'XGetInputFocus' >&2 || true; }; status=${PIPESTATUS[0]}; } 3>&1
    return "$status"
}
shot() { import -window root "$out/$1.png"; }
wait_window() {
    local id=""
    for _ in $(seq 200); do
        id=$(xdo search --onlyvisible --name "$1" 2>/dev/null | tail -1 || true)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.2
    done
    echo "package-walk: no window named '$1' appeared" >&2
    return 1
}
click_at() { xdo mousemove --window "$1" "$2" "$3" click 1; }

desktop=/usr/share/applications/net.pellor.Pellor.desktop
command=$(sed -n 's/^Exec=//p' "$desktop")
echo "package-walk: starting '$command' as $clerk, logging in as $user"
(exec setpriv --reuid="$clerk" --regid="$clerk" --init-groups env -i HOME="$home" USER="$clerk" \
    LOGNAME="$clerk" PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 DISPLAY="$DISPLAY" \
    sh -c "exec $command") >"$out/client.log" 2>&1 &
client_pid=$!

login=$(wait_window '系统登陆')
sleep 3
shot 01-login
xdo windowactivate --sync "$login" 2>/dev/null || true
xdo key --window "$login" ctrl+a
xdo type --window "$login" --delay 30 "$user"
xdo key --window "$login" Tab
xdo type --window "$login" --delay 30 "$password"
xdo key --window "$login" Return
main=$(wait_window 'Tavro')
sleep 5
shot 02-main
# The renderers are forked from the engine's zygote (their command lines are the zygote's): a
# sandboxed one runs under a seccomp filter, "Seccomp: 2" in its status.
: >"$out/engine-processes.txt"
for pid in $(pgrep -u "$clerk" -f QtWebEngineProcess || true); do
    echo "$pid seccomp=$(awk '/^Seccomp:/ {print $2}' "/proc/$pid/status" 2>/dev/null)" \
        "$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)" >>"$out/engine-processes.txt"
done
check "the web pages run in sandboxed engine processes" grep -q ' seccomp=2 ' "$out/engine-processes.txt"
check "no engine process was told to run without the sandbox" \
    bash -c "! grep -q -- '--no-sandbox' '$out/engine-processes.txt'"

# The store report (门店报表): a synchronisation, then the statistics window.
click_at "$main" 588 65
sleep 6
shot 03-statistics
app_name=$(as_clerk pellorctl config get system AppName)
for id in $(xdo search --onlyvisible --name "$app_name" 2>/dev/null); do
    width=$(xdo getwindowgeometry "$id" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')
    [ "${width:-0}" -gt 1000 ] && click_at "$id" $((width - 24)) 10
done
sleep 1

# A data file of the store's records from the main window's menu (导出销售数据, the fifth item),
# saved under the name the file dialog suggests in the clerk's home; then the way store IT staff
# take one, with pellorctl.
rm -f "$home"/*销售数据*.xml "$home"/Documents/*销售数据*.xml
width=$(xdo getwindowgeometry "$main" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')
click_at "$main" $((width - 123 + 14)) 10
sleep 1
for _ in 1 2 3 4 5; do xdo key Down; done
xdo key Return
sleep 2
shot 04-export-dialog
xdo key Return
sleep 2
shot 05-export-done
xdo key Return
sleep 1
exported=$(ls "$home"/*销售数据*.xml "$home"/Documents/*销售数据*.xml 2>/dev/null | head -1 || true)
check "the main window's menu exports a data file into the clerk's home (${exported:-none})" \
    bash -c "[ -n '$exported' ] && grep -q '<' '$exported'"
as_clerk pellorctl export --store "$store" --out "$home/backup.xml" >"$out/export.log" 2>&1 || true
check "pellorctl exports a data file" grep -q '<' "$home/backup.xml"

# Exit: the close button, the question (OK), then the exit window's close button.
width=$(xdo getwindowgeometry "$main" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')
click_at "$main" $((width - 25)) 10
sleep 1
xdo key Return
sleep 2
shot 06-exit
for id in $(xdo search --onlyvisible --name "$app_name" 2>/dev/null); do
    width=$(xdo getwindowgeometry "$id" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')
    click_at "$id" $((width - 25)) 10
done
for _ in $(seq 100); do kill -0 "$client_pid" 2>/dev/null || break; sleep 0.2; done
check "the client has ended" bash -c "! kill -0 $client_pid 2>/dev/null"
client_pid=""

check "no root notice: the client ran as the clerk" bash -c "! grep -q 'sandbox is switched off' '$out/client.log'"
for file in config.dll qzvdb.db flash1.qzv flash2.qzv; do
    check "$file in the data folder" [ -s "$data$file" ]
done
check "the synchronisation wrote the store's sales" \
    [ "$(sqlite3 "${data}qzvdb.db" 'select count(*) from tInfo' 2>/dev/null || echo 0)" -gt 0 ]
check "the data folder belongs to the clerk alone" [ "$(stat -c '%U %a' "$data")" = "$clerk 700" ]
find /usr/lib/pellor -printf '%p %s %T@\n' | sort >"$out/program-after.txt"
check "nothing written beside the program" cmp -s "$out/program-before.txt" "$out/program-after.txt"

kill "$sim_pid" 2>/dev/null || true
sim_pid=""
apt-get remove -y -qq pellor pellor-platform-sim >"$out/apt-remove.log" 2>&1
check "the packages remove cleanly" bash -c \
    "[ ! -e /usr/lib/pellor ] && [ ! -e /usr/bin/pellor ] && [ ! -e $desktop ] && [ ! -e /usr/lib/pellor-platform-sim ]"
check "the clerk's data stays after removal" [ -s "${data}qzvdb.db" ]

echo "package-walk: screenshots and logs in $out"
[ "$failures" -eq 0 ] || { echo "package-walk: $failures check(s) failed" >&2; exit 1; }
echo "package-walk: passed"
