#!/usr/bin/env bash
# Walks through the client as a store clerk would, on a virtual display, and saves a screenshot of
# every window on the way: login, main window, a module page, statistics, a report.
#   demo-walk.sh APP_DIR PLATFORM_SIM_LOG SCREENSHOT_DIR
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
app=$1
sim_log=$2
shots=$3
mkdir -p "$shots"
rm -f "$shots"/*.png

# The first demo account of the platform server: a store user (user type 2).
read -r _ user password _ < <(grep -m1 '^account ' "$sim_log")

start_xvfb 1280x800

shot() {
    import -window root "$shots/$1.png"
    echo "  $shots/$1.png"
}

export QTWEBENGINE_DISABLE_SANDBOX=1
(cd "$app" && exec ./pellor) >"$shots/client.log" 2>&1 &
client_pid=$!
remember_process "$client_pid"

echo "Walking through the client as $user:"
login=$(wait_window "$client_pid" '系统登陆')
sleep 4 # the information page takes the banner's place after three seconds
shot 01-login
activate_window "$login" || true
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

main=$(wait_window "$client_pid" 'Tavro')
# A module: the second header button (库存管理) fills the side group and opens its welcome page.
click_at "$main" 120 65
sleep 3
shot 04-module

# The store report (门店报表): a synchronisation, then the statistics window over the local records.
click_at "$main" 588 65
sleep 5
shot 05-statistics
app_name=$("$app/pellorctl" --app-dir "$app" config get system AppName)
# The statistics window carries the program's name; its close button sits 38 pixels from its right
# edge.
if stat=$(wait_window "$client_pid" "$app_name" 30); then
    click_at "$stat" $(($(window_width "$stat") - 24)) 10
fi
sleep 1

# The lock (系统锁定 in the side group's system items): only the login password opens it again.
click_at "$main" 53 547
sleep 1
xdo key Return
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
