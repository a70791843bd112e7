#!/usr/bin/env bash
# Chinese typed through a real input method: fcitx5 with its pinyin engine, on Xvfb with a private
# D-Bus session, the client started with QT_IM_MODULE=fcitx from a folder installation of the build
# tree against the local platform server. Typed with xdotool as a clerk types, read back through the
# accessibility bus (at-spi), with a screenshot of every step:
#   1. "nihao" and a space in the login window's user box give 你好;
#   2. the password field keeps the input method off: fcitx5 has no pinyin there, and the account's
#      Latin password typed with pinyin switched on logs in;
#   3. "nihao" and a space in a text box of a page in the main window give 你好.
# Outside CI (installs fcitx5 and the rest with apt-get when missing).
#   input-method-check.sh [OUTPUT_DIR]   (default /tmp/pellor-im-check; PELLOR_BUILD_DIR: the build tree)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/common.sh"
build="${PELLOR_BUILD_DIR:-$root/build}"
out="${1:-/tmp/pellor-im-check}"
mkdir -p "$out"
rm -f "$out"/*.png "$out"/*.log

install_missing fcitx5 fcitx5-chinese-addons fcitx5-frontend-qt6 dbus xvfb x11-utils xdotool imagemagick \
    at-spi2-core python3-pyatspi

work=$(mktemp -d)
chmod 700 "$work"
# The logs are kept in the output folder, once everything has stopped.
at_exit 'rm -rf "$work"'
at_exit 'cp "$work"/*.log "$out"/'

failures=0
ok() { echo "  ok    $*"; }
fail() {
    echo "  FAIL  $*"
    failures=$((failures + 1))
}
# A step the later ones stand on: without it the check ends here.
fatal() {
    fail "$@"
    echo "input-method-check: failed (logs and screenshots: $out)" >&2
    exit 1
}
# Tries a command every quarter second, up to $1 times, until it succeeds.
retry() {
    local tries=$1 i
    shift
    for ((i = 0; i < tries; i++)); do
        "$@" && return 0
        sleep 0.25
    done
    return 1
}

# The program folder: the installed layout, with a config.dll for the platform server.
app="$work/pellor"
cmake --install "$build" --prefix "$app" >/dev/null
start_platform_sim "$work/platform-sim.log" "$app/platform_sim" --port 0 --sales 20 --start-date recent \
    --write-config "$app" || fatal "the platform server starts"
read -r _ user password _ < <(grep -m1 '^account ' "$work/platform-sim.log")

# The platform's pages have no text box of their own: the side group's 经销商园地 entry is pointed at a
# form page, the way the platform would hand out the address of one of its forms.
cat >"$work/form.html" <<'EOF'
<!DOCTYPE html>
<html lang="zh-CN">
<head><meta charset="utf-8"><title>经销商留言</title></head>
<body><h1>经销商留言</h1>
<p><label for="note">留言：</label><input id="note" name="note" type="text" style="width:300px;font-size:16px"></p>
</body>
</html>
EOF
"$app/pellorctl" --app-dir "$app" config set-entry config 经销商园地 "file://$work/form.html"

xvfb_log="$work/xvfb.log"
start_xvfb 1280x800 || fatal "Xvfb starts"

# A session of its own: home, configuration, D-Bus session bus and accessibility bus.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_CONFIG_HOME/fcitx5" "$XDG_DATA_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
dbus-daemon --session --fork --print-address=1 --print-pid=1 >"$work/bus"
DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p "$work/bus")
bus_pid=$(sed -n 2p "$work/bus")
remember_process "$bus_pid"
export DBUS_SESSION_BUS_ADDRESS
# Asking a service that is not there yet would have the bus start a second copy of it (both have
# D-Bus service files): each is waited for by its name on the bus.
bus_has() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/at-spi.log" 2>&1 &
a11y_pid=$!
remember_process "$a11y_pid"
retry 100 bus_has org.a11y.Bus || fatal "the accessibility bus starts"

# fcitx5 with one group, the US keyboard and pinyin; the trigger key (Ctrl+Space) switches between
# them, here fcitx5-remote -o / -c. The add-ons of a desktop session it has no use for stay off.
cat >"$XDG_CONFIG_HOME/fcitx5/profile" <<'EOF'
[Groups/0]
Name=Default
Default Layout=us
DefaultIM=pinyin

[Groups/0/Items/0]
Name=keyboard-us
Layout=

[Groups/0/Items/1]
Name=pinyin
Layout=

[GroupOrder]
0=Default
EOF
fcitx5 -D --disable=wayland,waylandim,kimpanel,notificationitem,notifications,clipboard >"$work/fcitx5.log" 2>&1 &
fcitx_pid=$!
remember_process "$fcitx_pid"
retry 200 bus_has org.fcitx.Fcitx5 || fatal "fcitx5 starts on the session bus"
ok "fcitx5 $(fcitx5 --version 2>/dev/null | head -1) runs on display $DISPLAY"

# Reads the client's windows through at-spi: the login window's user box and password field, a side
# group's item, a text box of a page (found by its label).
cat >"$work/a11y.py" <<'EOF'
import sys
import pyatspi

pid, action, target = int(sys.argv[1]), sys.argv[2], sys.argv[3]
arg = sys.argv[4] if len(sys.argv) > 4 else ""


def find(node, match, depth=0):
    if node is None or depth > 40:
        return None
    if match(node):
        return node
    for i in range(node.childCount):
        found = find(node.getChildAtIndex(i), match, depth + 1)
        if found is not None:
            return found
    return None


def role_named(role, name=None):
    return lambda a: a.getRole() == role and (name is None or a.name == name)


app = next((a for a in pyatspi.Registry.getDesktop(0) if a is not None and a.get_process_id() == pid), None)
node = None
if app is not None:
    if target == "user":
        # On Linux an editable combo box is named after its text: the box is found by its place.
        login = find(app, role_named(pyatspi.ROLE_DIALOG, "系统登陆"))
        combo = find(login, role_named(pyatspi.ROLE_COMBO_BOX)) if login else None
        node = find(combo, role_named(pyatspi.ROLE_TEXT)) if combo else None
    elif target == "password":
        node = find(app, role_named(pyatspi.ROLE_PASSWORD_TEXT, "密码"))
    elif target == "item":
        node = find(app, role_named(pyatspi.ROLE_LIST_ITEM, arg))
    elif target == "page":
        node = find(app, lambda a: a.getRole() == pyatspi.ROLE_DOCUMENT_WEB and arg in a.name)
    elif target == "page-view":
        # The browser widget around the page: the page's own place is where it was first laid out.
        page = find(app, lambda a: a.getRole() == pyatspi.ROLE_DOCUMENT_WEB and arg in a.name)
        node = page.parent if page else None
    elif target == "page-field":
        node = find(app, lambda a: a.getRole() in (pyatspi.ROLE_ENTRY, pyatspi.ROLE_TEXT) and a.name == arg)
    elif target == "page-text":
        # A page's words are labels named after them.
        node = find(app, lambda a: a.getRole() == pyatspi.ROLE_LABEL and arg in a.name)
if node is None:
    sys.exit(2)
if action == "exists":
    pass
elif action == "text":
    text = node.queryText()
    print(text.getText(0, text.characterCount))
elif action == "focused":
    sys.exit(0 if node.getState().contains(pyatspi.STATE_FOCUSED) else 1)
elif action == "center":
    x, y, w, h = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    if w <= 0 or h <= 0:
        sys.exit(1)
    print(x + w // 2, y + h // 2)
elif action == "on-screen":
    x, y, w, h = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    sys.exit(0 if w > 0 and 0 <= x < 1280 and 0 <= y < 800 else 1)
EOF
# Debian's python3 has pyatspi; another python3 first in PATH may not.
a11y() { timeout 30 /usr/bin/python3 "$work/a11y.py" "$client_pid" "$@" 2>>"$work/a11y.log"; }
a11y_is() { # ACTION TARGET [ARG] EXPECTED: the action prints EXPECTED
    local expected=${*: -1}
    [ "$(a11y "${@:1:$#-1}")" = "$expected" ]
}
im_is() { [ "$(fcitx5-remote -n 2>/dev/null)" = "$1" ]; }
# Switches the focused window's input context to pinyin, as Ctrl+Space does.
pinyin_on() { fcitx5-remote -o && im_is pinyin; }
pinyin_off() { fcitx5-remote -c && im_is keyboard-us; }

shot() { import -window root "$out/$1.png"; }
click() { xdo mousemove "$1" "$2" click 1; }
# For the screenshots only: fcitx5's candidate list is showing (its window is wider than the
# indicator that names the input method after a switch; neither has a title to tell them apart).
candidates_list_wide() {
    local id width
    for id in $(xdo search --onlyvisible --class fcitx || true); do
        width=$(window_width "$id")
        [ "${width:-0}" -gt 100 ] && return 0
    done
    return 1
}
candidates_shown() { retry 40 candidates_list_wide || true; }

(
    cd "$app"
    export QT_IM_MODULE=fcitx QT_QPA_PLATFORM=xcb LANG=C.UTF-8 LC_ALL=C.UTF-8
    export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
    [ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
    exec ./pellor
) >"$work/client.log" 2>&1 &
client_pid=$!
remember_process "$client_pid"

echo "Pinyin through fcitx5 into the client (screenshots: $out):"
login=$(wait_window "$client_pid" '系统登陆') || fatal "the login window opens"
# The information page takes the banner's place a few seconds after the window shows; typing starts
# in the settled window.
if retry 200 a11y on-screen page-view 信息公告; then
    ok "the login window shows its information page"
else
    fail "the login window shows its information page"
fi
shot 01-login

# 1. The user box: pinyin composes 你好.
# The user box sits at (100, 170) in the login window, 137 by 20 (cbUser in login/LoginLayout.h).
focus_user() { click_at "$login" 150 180 && a11y focused user; }
retry 20 focus_user || fatal "a click puts the focus in the user box"
if retry 40 pinyin_on; then ok "pinyin is on in the user box"; else fatal "pinyin is on in the user box"; fi
xdo type --delay 60 nihao
candidates_shown
shot 02-user-composing
xdo key space
if retry 40 a11y_is text user 你好; then
    ok "\"nihao\" and a space in the user box give 你好"
else
    fail "\"nihao\" and a space in the user box give 你好 (the box holds '$(a11y text user)')"
fi
shot 03-user-box

# 2. The password field: no pinyin there. The user name goes in with pinyin off, then pinyin is
# switched on again in the user box before Tab leaves it.
xdo key ctrl+a
retry 40 pinyin_off || fatal "pinyin switches off in the user box"
xdo type --delay 60 "$user"
retry 40 a11y_is text user "$user" || fail "the user box holds $user"
retry 40 pinyin_on || fatal "pinyin switches on again in the user box"
xdo key Tab
retry 40 a11y focused password || fatal "Tab moves the focus to the password field"
if retry 40 im_is keyboard-us; then
    ok "the password field keeps the input method off (fcitx5: $(fcitx5-remote -n))"
else
    fail "the password field keeps the input method off (fcitx5: $(fcitx5-remote -n))"
fi
xdo type --delay 60 "$password"
shot 04-password
xdo key shift+Tab
retry 40 a11y focused user || fail "Shift+Tab moves the focus back to the user box"
if retry 40 im_is pinyin; then
    ok "back in the user box pinyin is on again"
else
    fail "back in the user box pinyin is on again (fcitx5: $(fcitx5-remote -n))"
fi
xdo key Tab
retry 40 a11y focused password || fatal "Tab moves the focus to the password field again"
xdo key Return
if main=$(wait_window "$client_pid" 'Tavro'); then
    ok "the password typed with pinyin on logs in as $user (the Latin letters arrived)"
else
    shot 05-login-failed
    fatal "the password typed with pinyin on logs in as $user"
fi
# A second after it opens, the main window opens its welcome page once more: the page opened below
# must not be replaced by it.
if retry 200 a11y exists page-text "当前模块: 欢迎页面"; then
    ok "the main window shows its welcome page"
else
    fail "the main window shows its welcome page"
fi
shot 05-main

# 3. A text box in a page of the main window. The page's view is a window of its own to the input
# method, with its own input context: pinyin is switched on there as a clerk would.
if ! place=$(retry 40 a11y center item 经销商园地); then
    fatal "the side group shows 经销商园地"
fi
click $place
retry 200 a11y exists page 经销商留言 || fatal "经销商园地 opens the form page"
place=$(retry 40 a11y center page-field 留言：) || fatal "the form page has its text box"
focus_field() { click $place && a11y focused page-field 留言：; }
retry 20 focus_field || fatal "a click puts the focus in the page's text box"
if retry 40 pinyin_on; then ok "pinyin is on in the page's text box"; else fatal "pinyin is on in the page's text box"; fi
xdo type --delay 60 nihao
candidates_shown
shot 06-page-composing
xdo key space
if retry 40 a11y_is text page-field 留言： 你好; then
    ok "\"nihao\" and a space in the page's text box give 你好"
else
    fail "\"nihao\" and a space in the page's text box give 你好 (the box holds '$(a11y text page-field 留言：)')"
fi
shot 07-page

if [ "$failures" -gt 0 ]; then
    echo "input-method-check: $failures step(s) failed (logs and screenshots: $out)" >&2
    exit 1
fi
echo "input-method-check: passed (fcitx5 pinyin; screenshots in $out)"
