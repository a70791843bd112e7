#!/usr/bin/env bash
# The client from the keyboard alone, as a clerk without a mouse works: under Xvfb, with xdotool's
# key events only (no pointer moves, no clicks). Logs in (user, Tab, password, Enter), Tabs to each
# module button and presses it with Space, opens the statistics window (门店报表) and pages to its
# last page with Ctrl+End, closes it from its 关闭 button, locks from 辅助功能 (Down to 系统锁定, Enter,
# Enter for OK), unlocks (password, Tab, Space) and exits (关闭, Space, Enter for OK, then the exit
# window's 关闭). Where the focus is after each key is read through the desktop's accessibility bus
# (a D-Bus session of its own with Debian's at-spi), what each key did through platform_sim's
# request log, the client's pellor.log and the windows on the display; every step is a screenshot
# in the output folder. Prints "  ok    what" or "  FAIL  what" for each step and exits non-zero
# when one failed. Outside CI (needs xvfb, xdotool, imagemagick, dbus, at-spi2-core and
# python3-pyatspi; installs the missing ones).
#   keyboard-walk.sh [OUTPUT_DIR]     (default build/keyboard-walk; PELLOR_BUILD_DIR: the build tree)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/common.sh"
build="${PELLOR_BUILD_DIR:-$root/build}"
out=$(mkdir -p "${1:-$build/keyboard-walk}" && cd "${1:-$build/keyboard-walk}" && pwd)
rm -f "$out"/*.png

install_missing xvfb xdotool imagemagick dbus at-spi2-core python3-pyatspi
[ -x "$build/pellor" ] && [ -x "$build/platform-sim/platform_sim" ] ||
    { echo "keyboard-walk: build the client and platform_sim first ($build)" >&2; exit 1; }

started=$(date +%s)
work=$(mktemp -d /tmp/pellor-keys-XXXXXX)
at_exit 'rm -rf "$work"'
# A folder installation of its own: its data (pellor.log, config.dll, the database) lands there.
app="$work/app"
mkdir -p "$app"
cp "$build/pellor" "$app/"
cp -r "$build/images" "$app/"
app_name="Pellor门店终端"

client_pid=""

failures=0
ok() { echo "  ok    $1"; }
fail() {
    echo "  FAIL  $1${2:+: $2}"
    failures=$((failures + 1))
}
# A step the rest of the walk cannot do without.
fatal() {
    fail "$@"
    shot zz-failed >/dev/null
    echo "--- pellor.log (end)"
    tail -n 15 "$app/pellor.log" 2>/dev/null || true
    echo "--- client output (end)"
    tail -n 15 "$work/client.log" 2>/dev/null || true
    echo "keyboard walk: stopped at a failed step; screenshots in $out"
    exit 1
}
check() { # what, then a command that must succeed
    local what=$1
    shift
    if "$@"; then ok "$what"; else fail "$what"; fi
}
must() {
    local what=$1
    shift
    if "$@"; then ok "$what"; else fatal "$what"; fi
}

# Every wait polls; the limit only ends a wait for something that is never going to happen.
guard=120
wait_until() { # command...
    local end=$(($(date +%s) + guard))
    until "$@"; do
        [ "$(date +%s)" -lt "$end" ] || return 1
        kill -0 "$client_pid" 2>/dev/null || return 1
        sleep 0.1
    done
}

shot_number=0
shot() {
    shot_number=$((shot_number + 1))
    local name
    name=$(printf '%02d-%s.png' "$shot_number" "$1")
    import -window root "$out/$name" 2>/dev/null && echo "        screenshot $name" || true
}

# --- the display, the session bus and the accessibility bus ------------------------------------------
start_xvfb 1280x800 || fatal "Xvfb started"
# The accessibility bus puts its socket into the runtime folder: one of our own. No desktop settings
# daemon: the bus launcher keeps its settings in memory.
export XDG_RUNTIME_DIR="$work/runtime" GSETTINGS_BACKEND=memory
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset AT_SPI_BUS_ADDRESS
dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$work/bus" 2>"$work/dbus.log" &
remember_process $!
for _ in $(seq 200); do [ -s "$work/bus" ] && break; sleep 0.05; done
[ -s "$work/bus" ] || fatal "the D-Bus session started"
export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$work/bus")
launcher=$(command -v at-spi-bus-launcher || echo /usr/libexec/at-spi-bus-launcher)
"$launcher" --launch-immediately --a11y=1 >/dev/null 2>"$work/at-spi.log" &
remember_process $!

# Asks the accessibility bus about the client (PELLOR_PID), one question a line on its standard input,
# one answer a line on its standard output:
#   focus         where the keyboard is: KIND|NAME|LIST|WINDOW of the control with the focus in the
#                 active window (KIND button, item, list, text, password, combo, page, ...; none
#                 when no window of the client is active)
#   groups        the names of the main window's side groups, |-separated
#   pages         the statistics window's page pane, [第n页/共m页]
#   texts         the labels of the active window, |-separated
# With the argument registry-pid it prints the pid of the at-spi registry, which the bus started.
cat >"$work/a11y.py" <<'PYTHON'
import os
import re
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

if sys.argv[1:] == ["registry-pid"]:
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    session = Gio.DBusConnection.new_for_address_sync(os.environ["DBUS_SESSION_BUS_ADDRESS"], flags, None, None)
    address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None, None,
                                Gio.DBusCallFlags.NO_AUTO_START, 2000, None).unpack()[0]
    bus = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
    print(bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                        "GetConnectionUnixProcessID", GLib.Variant("(s)", ("org.a11y.atspi.Registry",)), None,
                        Gio.DBusCallFlags.NONE, 2000, None).unpack()[0])
    sys.exit(0)

import pyatspi  # noqa: E402

Atspi.set_timeout(30000, 30000)
pid = int(os.environ["PELLOR_PID"])
KINDS = {pyatspi.ROLE_PUSH_BUTTON: "button", pyatspi.ROLE_LIST_ITEM: "item", pyatspi.ROLE_LIST: "list",
         pyatspi.ROLE_TEXT: "text", pyatspi.ROLE_PASSWORD_TEXT: "password", pyatspi.ROLE_COMBO_BOX: "combo",
         pyatspi.ROLE_TABLE: "table", pyatspi.ROLE_TABLE_CELL: "cell"}


def kids(a):
    return [c for c in a if c is not None]


def has(a, state):
    return a.getState().contains(state)


def labels(window):
    found = []

    def walk(a):
        for c in kids(a):
            if c.getRole() == pyatspi.ROLE_LABEL and has(c, pyatspi.STATE_SHOWING):
                found.append(c.name)
            if c.getRole() not in (pyatspi.ROLE_DOCUMENT_WEB, pyatspi.ROLE_TABLE):
                walk(c)

    walk(window)
    return found


def focus(active):
    # The deepest object with the focus. A table marks its current cell and a web document itself
    # as focused whether or not they have the focus: only a focused table or list is looked into.
    best, best_depth = None, -1

    def walk(a, depth):
        nonlocal best, best_depth
        for c in kids(a):
            focused = has(c, pyatspi.STATE_FOCUSED)
            role = c.getRole()
            if role == pyatspi.ROLE_DOCUMENT_WEB:
                continue
            if focused and depth > best_depth:
                best, best_depth = c, depth
            if role in (pyatspi.ROLE_TABLE, pyatspi.ROLE_LIST, pyatspi.ROLE_TREE_TABLE) and not focused:
                continue
            walk(c, depth + 1)

    walk(active, 0)
    if best is None:
        return f"none|||{active.name}"
    role = best.getRole()
    kind = KINDS.get(role, best.getRoleName().replace(" ", "-"))
    # The page area: the web view has the focus; the document inside it says nothing useful.
    if any(c.getRole() == pyatspi.ROLE_DOCUMENT_WEB for c in kids(best)):
        kind = "page"
    parent = best.parent
    # The line of an editable combo box speaks for the box.
    if parent is not None and parent.getRole() == pyatspi.ROLE_COMBO_BOX:
        best, role, kind, parent = parent, pyatspi.ROLE_COMBO_BOX, "combo", parent.parent
    name = best.name or (parent.name if parent is not None else "")
    container = parent.name if role == pyatspi.ROLE_LIST_ITEM and parent is not None else ""
    return f"{kind}|{name}|{container}|{active.name}"


def groups(windows):
    main = next((w for w in windows if w.name == "Tavro"), None)
    lists = []

    def walk(a):
        for c in kids(a):
            if c.getRole() == pyatspi.ROLE_LIST and has(c, pyatspi.STATE_SHOWING):
                lists.append(c.name)
            elif c.getRole() != pyatspi.ROLE_DOCUMENT_WEB:
                walk(c)

    if main is not None:
        walk(main)
    return "|".join(lists)


def answer(command):
    desktop = pyatspi.Registry.getDesktop(0)
    desktop.clear_cache()
    app = next((a for a in kids(desktop) if a.get_process_id() == pid), None)
    if app is None:
        return "none"
    # Nothing is read from libatspi's cache: this process runs no loop that would keep it current.
    app.clear_cache()
    windows = [w for w in kids(app) if has(w, pyatspi.STATE_SHOWING)]
    active = next((w for w in windows if has(w, pyatspi.STATE_ACTIVE)), None)
    if command == "focus":
        return focus(active) if active else "none"
    if command == "groups":
        return groups(windows)
    if command == "pages":
        return next((t for t in labels(active) if re.fullmatch(r"\[第\d+页/共\d+页\]", t)), "") if active else ""
    if command == "texts":
        return "|".join(labels(active)) if active else ""
    return "unknown"


for line in sys.stdin:
    try:
        reply = answer(line.strip())
    except Exception as error:  # the tree changed under the question: the next one asks again
        reply = f"error|{type(error).__name__}"
    print(reply.replace("\n", " "), flush=True)
PYTHON

# --- the platform and the client --------------------------------------------------------------------
# Some hundreds of sales in the last days: the statistics window's first week holds several pages.
start_platform_sim "$work/sim.log" "$build/platform-sim/platform_sim" --port 0 --sales 400 --days 5 \
    --start-date recent --app-name "$app_name" --write-config "$app" --log "$work/requests.log" ||
    fatal "platform_sim started"
read -r _ user password _ < <(grep -m1 'user-type=2' "$work/sim.log")

# The at-spi registry, which the accessibility bus started for the client, stops after the client
# and before the bus. (A bus that is gone already has no registry to name: nothing to stop then.)
stop_registry() {
    local registry
    registry=$(/usr/bin/python3 "$work/a11y.py" registry-pid 2>/dev/null || true)
    [ -z "$registry" ] || stop_process "$registry"
}
at_exit stop_registry

(cd "$app" && QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QTWEBENGINE_DISABLE_SANDBOX=1 exec ./pellor) \
    >"$work/client.log" 2>&1 &
client_pid=$!
remember_process "$client_pid"
# The questions go to one process through two pipes that stay open for the whole walk.
mkfifo "$work/a11y.in" "$work/a11y.out"
PYTHONIOENCODING=utf-8 PELLOR_PID="$client_pid" /usr/bin/python3 "$work/a11y.py" \
    <"$work/a11y.in" >"$work/a11y.out" 2>"$work/a11y.log" &
a11y_pid=$!
remember_process "$a11y_pid"
exec 7>"$work/a11y.in" 8<"$work/a11y.out"
a11y() {
    local reply=""
    kill -0 "$a11y_pid" 2>/dev/null || { echo "error|the question process ended"; return 0; }
    echo "$1" >&7
    IFS= read -r reply <&8 || true
    echo "$reply"
}

# --- helpers for the keys and what they did ----------------------------------------------------------
key() { xdo key --clearmodifiers "$@"; }
window_id() { window_of "$client_pid" "$1"; }
window_shown() { [ -n "$(window_id "$1")" ]; }
window_gone() { [ -z "$(window_id "$1")" ]; }
# Xvfb has no window manager, which would give the keyboard to a window that opens: where a window
# of the client came up without the X focus (the main window after the login, after a modal window,
# the exit window), the walk gives it the focus as a window manager would.
give_focus() {
    local id
    id=$(window_id "$1")
    [ -n "$id" ] || return 1
    if [ "$(focused_window)" != "$id" ]; then
        xdo windowfocus --sync "$id"
        echo "        (the window '$1' got the keyboard from xdotool: Xvfb has no window manager)"
    fi
    wait_until active_window_is "$1"
}
active_window_is() { [ "$(a11y focus | cut -d'|' -f4)" = "$1" ]; }

focus=""
read_focus() { # an answer of a tree that changed while it was read is asked again
    for _ in $(seq 20); do
        focus=$(a11y focus)
        [[ "$focus" != error\|* ]] && return 0
        sleep 0.1
    done
}
focus_matches() { # KIND NAME [LIST], against the focus last read
    [ "$(cut -d'|' -f1-2 <<<"$focus")" = "$1|$2" ] && { [ -z "${3:-}" ] || [ "$(cut -d'|' -f3 <<<"$focus")" = "$3" ]; }
}
focus_is() { read_focus && focus_matches "$@"; }
focus_changed_from() { read_focus; [ "$focus" != "$1" ]; }
describe() { # the focus as the walk prints it
    local kind name list
    IFS='|' read -r kind name list _ <<<"$1"
    case "$kind" in
    page) echo "(page)" ;;
    item) echo "$list:$name" ;;
    *) echo "${name:-($kind)}" ;;
    esac
}
# Presses KEY (Tab or shift+Tab) until the focus is on KIND NAME [LIST], at most 30 times; prints the
# stops on the way. A key moves the focus from one control of the window to another, which the
# accessibility bus shows; inside the page area the focus goes from link to link, which it does not.
stops=""
move_to() { # KEY KIND NAME [LIST]
    local keyname=$1 before
    shift
    stops=""
    for _ in $(seq 30); do
        read_focus
        before=$focus
        key "$keyname"
        if [ "$(cut -d'|' -f1 <<<"$before")" = page ]; then
            for _ in $(seq 10); do focus_changed_from "$before" && break; sleep 0.1; done
        else
            wait_until focus_changed_from "$before" || return 1
        fi
        stops+="$(describe "$focus") "
        focus_matches "$@" && return 0
    done
    return 1
}
tab_to() { move_to Tab "$@"; }
back_to() { move_to shift+Tab "$@"; }

requests_mark=0
mark_requests() { requests_mark=$(wc -l <"$work/requests.log"); }
requested() { tail -n +"$((requests_mark + 1))" "$work/requests.log" | grep -Eq "$1"; }
logged() { grep -q "$1" "$app/pellor.log" 2>/dev/null; }
first_group_is() { [ "$(a11y groups | cut -d'|' -f1)" = "$1" ]; }

echo "Keyboard walk as $user (display $DISPLAY, screenshots in $out):"

# --- login ---------------------------------------------------------------------------------------
must "the login window 系统登陆 opens" wait_until window_shown 系统登陆
must "the login window has the keyboard" give_focus 系统登陆
must "the focus starts in the user box 用户名" wait_until focus_is combo 用户名
shot login
xdo type --delay 30 "$user"
key Tab
must "Tab goes on to the password field 密码" wait_until focus_is password 密码
xdo type --delay 30 "$password"
shot login-typed
mark_requests
key Return
must "Enter logs in: the main window opens" wait_until window_shown Tavro
check "the login window is gone" wait_until window_gone 系统登陆
# A second after it opens the main window starts over once with the general welcome page; a module
# pressed before that would be undone.
must "the main window shows the general welcome page" wait_until requested 'GET /pages/welcome/[0-9]+\?.*mod=0'
must "the main window has the keyboard" give_focus Tavro
shot main

# --- the module buttons -----------------------------------------------------------------------------
modules=(我的账户 库存管理 旧机回收 家电销售 政府补贴 咨询投诉)
for k in "${!modules[@]}"; do
    name=${modules[k]}
    if tab_to button "$name"; then
        ok "Tab reaches $name (stops: $stops)"
    else
        fatal "Tab reaches $name" "stops: $stops"
    fi
    mark_requests
    key space
    check "Space on $name opens its welcome page (mod=$((k + 1)))" \
        wait_until requested "GET /pages/welcome/[0-9]+\?.*mod=$((k + 1))(&|$)"
    check "the side group is now $name" wait_until first_group_is "$name"
    check "the focus stays on $name" focus_is button "$name"
    shot "module-$((k + 1))"
done

if tab_to button 在线商铺; then ok "Tab reaches 在线商铺"; else fatal "Tab reaches 在线商铺" "stops: $stops"; fi
mark_requests
key space
check "Space on 在线商铺 opens the shop over the whole page area" wait_until requested 'GET /pages/shop'
shot shop
must "Tab reaches 门店报表" tab_to button 门店报表
# The side groups are out of sight while the shop is shown: Tab must not stop on them.
read_focus
before=$focus
key Tab
wait_until focus_changed_from "$before" || true
next=$(describe "$focus")
case "$(cut -d'|' -f1 <<<"$focus")" in
item | list) fail "Tab after 门店报表 stays on what is shown" "it went to the hidden side group ($next)" ;;
*) ok "Tab after 门店报表 stays on what is shown ($next)" ;;
esac
shot shop-tab-after-reports
# 咨询投诉 gives the side groups their place back.
if back_to button 咨询投诉; then ok "Shift+Tab back to 咨询投诉 (stops: $stops)"; else fatal "Shift+Tab back to 咨询投诉" "stops: $stops"; fi
mark_requests
key space
check "Space on 咨询投诉 brings the side groups back" wait_until first_group_is 咨询投诉

# --- statistics -------------------------------------------------------------------------------------
must "Tab reaches 门店报表" tab_to button 门店报表
key space
must "Space on 门店报表 opens the statistics window ($app_name)" wait_until window_shown "$app_name"
must "the statistics window has the keyboard" give_focus "$app_name"
pages_are() { [ "$(a11y pages)" = "$1" ]; }
page_count=""
read_page_count() {
    local text
    text=$(a11y pages)
    page_count=$(sed -n 's/^\[第1页\/共\([0-9]*\)页\]$/\1/p' <<<"$text")
    [ -n "$page_count" ] && [ "$page_count" -ge 3 ]
}
must "it shows the first of several pages" wait_until read_page_count
shot statistics
key Next
check "PageDown goes to page 2" wait_until pages_are "[第2页/共${page_count}页]"
key ctrl+End
check "Ctrl+End goes to the last page" wait_until pages_are "[第${page_count}页/共${page_count}页]"
shot statistics-last-page
if tab_to button 关闭; then
    ok "Tab reaches the statistics window's 关闭 (stops: $stops)"
else
    fatal "Tab reaches the statistics window's 关闭" "stops: $stops"
fi
shot statistics-close
key space
must "Space on 关闭 closes the statistics window" wait_until window_gone "$app_name"

# --- lock and unlock --------------------------------------------------------------------------------
must "the main window has the keyboard again" give_focus Tavro
check "the focus is back on 门店报表" focus_is button 门店报表
if tab_to item 欢迎页面 辅助功能; then
    ok "Tab reaches the side group 辅助功能 (stops: $stops)"
else
    fatal "Tab reaches the side group 辅助功能" "stops: $stops"
fi
for _ in 1 2 3; do
    read_focus
    before=$focus
    key Down
    wait_until focus_changed_from "$before" || break
done
must "Down goes to 系统锁定" focus_is item 系统锁定 辅助功能
shot lock-item
key Return
must "Enter asks 请确认是否锁定系统？" wait_until window_shown 温馨提示
check "the question is the lock's" wait_until eval '[[ "$(a11y texts)" == *请确认是否锁定系统* ]]'
shot lock-question
key Return
must "Enter (OK) opens the lock window 系统锁定" wait_until window_shown 系统锁定
check "the question is gone" wait_until window_gone 温馨提示
check "the log has 'locked by $user'" wait_until logged "locked by $user"
must "the lock window has the keyboard" give_focus 系统锁定
must "the focus is in the lock window's password field" wait_until focus_is password 密码
shot locked
xdo type --delay 30 "$password"
key Tab
must "Tab goes on to 解锁" wait_until focus_is button 解锁
shot unlock
key space
must "Space on 解锁 closes the lock window" wait_until window_gone 系统锁定
check "the log has 'unlocked by $user'" wait_until logged "unlocked by $user"

# --- exit -------------------------------------------------------------------------------------------
must "the main window has the keyboard again" give_focus Tavro
if tab_to button 关闭; then ok "Tab reaches the main window's 关闭 (stops: $stops)"; else fatal "Tab reaches the main window's 关闭" "stops: $stops"; fi
shot exit-close
key space
must "Space on 关闭 asks 您确认要退出当前系统吗？" wait_until window_shown 温馨提示
check "the question is the exit's" wait_until eval '[[ "$(a11y texts)" == *您确认要退出当前系统吗* ]]'
shot exit-question
mark_requests
key Return
must "Enter (OK) opens the exit window" wait_until window_shown "$app_name"
check "the exit window shows the advertisement" wait_until requested 'GET /pages/advert'
must "the exit window has the keyboard" give_focus "$app_name"
shot exit-window
if tab_to button 关闭; then ok "Tab reaches the exit window's 关闭 (stops: $stops)"; else fatal "Tab reaches the exit window's 关闭" "stops: $stops"; fi
shot exit-window-close
key space
client_ended() { ! kill -0 "$client_pid" 2>/dev/null; }
until_ended() {
    local end=$(($(date +%s) + guard))
    until client_ended; do [ "$(date +%s)" -lt "$end" ] || return 1; sleep 0.1; done
}
must "Space on 关闭 ends the program" until_ended
status=0
wait "$client_pid" || status=$?
client_pid=""
check "it ended with status 0" test "$status" -eq 0
check "the log has 'exit'" logged "INFO exit"

seconds=$(($(date +%s) - started))
if [ "$failures" -gt 0 ]; then
    echo "keyboard walk: $failures failed (${seconds} s); screenshots in $out"
    exit 1
fi
echo "keyboard walk: passed (${seconds} s); screenshots in $out"
