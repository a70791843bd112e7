#!/usr/bin/env bash
# Walks through the client as a store clerk would, on a virtual display, and saves a screenshot of
# every window on the way: login, main window, a module page, statistics, a report.
#   demo-walk.sh APP_DIR PLATFORM_SIM_LOG SCREENSHOT_DIR
set -euo pipefail
app=$1
sim_log=$2
shots=$3
mkdir -p "$shots"
rm -f "$shots"/*.png

# The first demo account of the platform server: a store user (user type 2).
read -r _ user password _ < <(grep -m1 '^account ' "$sim_log")

display_number=99
while [ -e "/tmp/.X11-unix/X$display_number" ] || [ -e "/tmp/.X$display_number-lock" ]; do
    display_number=$((display_number + 1))
done
export DISPLAY=":$display_number"
Xvfb "$DISPLAY" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
client_pid=""
cleanup() {
    [ -n "$client_pid" ] && kill "$client_pid" 2>/dev/null
    kill "$xvfb_pid" 2>/dev/null
}
trap cleanup EXIT
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

# xdotool, without the warning it prints on every call under Xvfb, which has no window manager to
# report the focused window ("XGetInputFocus returned the focused window of 1").
xdo() {
    local status
    { xdotool "$@" 2>&1 1>&3 3>&- | { grep -v 'XGetInputFocus' >&2 || true; }; status=${PIPESTATUS[0]}; } 3>&1
    return "$status"
}

shot() {
    import -window root "$shots/$1.png"
    echo "  $shots/$1.png"
}
# Waits until a window whose name matches $1 is showing; prints its id.
wait_window() {
    local id=""
    for _ in $(seq 150); do
        id=$(xdo search --onlyvisible --name "$1" 2>/dev/null | tail -1 || true)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.2
    done
    echo "demo: no window named '$1' appeared" >&2
    return 1
}
click_at() { # window x y
    xdo mousemove --window "$1" "$2" "$3" click 1
}

export QTWEBENGINE_DISABLE_SANDBOX=1
(cd "$app" && exec ./pellor) >"$shots/client.log" 2>&1 &
client_pid=$!

echo "Walking through the client as $user:"
login=$(wait_window '系统登陆')
sleep 4 # the information page takes the banner's place after three seconds
shot 01-login
xdo windowactivate --sync "$login" 2>/dev/null || true
xdo key --window "$login" ctrl+a
xdo type --window "$login" --delay 30 "$user"
xdo key --window "$login" Tab
xdo type --window "$login" --delay 30 "$password"
shot 02-login-filled
xdo key --window "$login" Return

sleep 6
shot 03-main
if [ -n "${PELLOR_WALK_MAIN:-}" ]; then
    "$PELLOR_WALK_MAIN" "$shots"
fi

main=$(wait_window 'Tavro')
# A module: the second header button (库存管理) fills the side group and opens its welcome page.
click_at "$main" 120 65
sleep 3
shot 04-module

# The store report (门店报表): a synchronisation, then the statistics window over the local records.
click_at "$main" 588 65
sleep 5
shot 05-statistics
app_name=$("$app/pellorctl" --app-dir "$app" config get system AppName)
for id in $(xdo search --onlyvisible --name "$app_name" 2>/dev/null); do
    width=$(xdo getwindowgeometry "$id" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')
    # The statistics window's close button sits 38 pixels from its right edge.
    [ "${width:-0}" -gt 1000 ] && click_at "$id" $((width - 24)) 10
done
sleep 1

# The lock (系统锁定 in the side group's system items): only the login password opens it again.
click_at "$main" 53 547
sleep 1
xdo key Return 2>/dev/null || true
sleep 1
shot 06-lock

# The report the statistics window writes, as a spreadsheet application shows it.
store=$(grep -m1 '^account ' "$sim_log" | sed 's/.*store=//')
from=$(date -d '-200 days' +%Y-%m-%d)
to=$(date +%Y-%m-%d)
if "$app/pellorctl" --app-dir "$app" report 销售统计 --store "$store" --from "$from" --to "$to" \
    --out "$shots/report.xlsx" >/dev/null 2>&1 && command -v soffice >/dev/null; then
    (cd "$shots" && soffice --headless --convert-to pdf report.xlsx >/dev/null 2>&1 &&
        pdftoppm -png -r 80 -f 1 -l 1 report.pdf 07-report >/dev/null 2>&1 &&
        mv 07-report-1.png 07-report.png 2>/dev/null || mv 07-report-01.png 07-report.png 2>/dev/null) || true
    [ -f "$shots/07-report.png" ] && echo "  $shots/07-report.png"
fi
