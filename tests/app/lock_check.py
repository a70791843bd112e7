#!/usr/bin/python3
"""The lock as a passer-by at the counter tries it, on a real desktop: the real client under Xvfb
with a window manager (openbox), keys and clicks from xdotool, windows found through at-spi.

Starts Xvfb, openbox, a D-Bus session with the at-spi bus, platform_sim on a free port of 127.0.0.1
and the client from a copy of the program in a folder of its own, with a home folder of its own and
a fake xdg-open first on its PATH that records every address the desktop would have opened. Then:
  - logs in as the platform's first store user and waits for the first synchronisation to be stored;
  - locks the client through 系统锁定 and the confirmation, as the clerk does;
  - clicks a module button of the main window: the platform hears nothing of it;
  - F1: the help window opens above the lock. On its page every way out is tried by the mouse and
    the keyboard: Ctrl+P, Ctrl+S, the context menu (Copy only), a link into a new window,
    window.open, a download, an upload field, window.print, links to ssh:, mailto: and x-custom:.
    No window comes up, no file is written, nothing reaches the desktop, and the database's bytes
    stay as they were;
  - unlocks with the password, typed and clicked on the lock window;
  - F1 again: the help window prints as before (the print dialog comes up), while the links to
    other programs' schemes still reach nothing; the main window answers clicks again.
Everything it started is stopped by pid at the end.

    lock_check.py PELLOR PLATFORM_SIM
"""

import hashlib
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import accessibility_check as desk  # noqa: E402  (the desktop, the platform and at-spi helpers)

from accessibility_check import report, require, wait_for  # noqa: E402

# The help page's ways out (platform-sim's HelpWayOutIds and their places on the page).
WAYS_OUT = ["blank", "open", "download", "file", "print", "ssh", "mailto", "custom"]
WAY_TOP, WAY_STEP, WAY_LEFT, WAY_WIDTH, WAY_HEIGHT = 120, 40, 20, 260, 30
# Where an account window's browser starts inside the window (its title bar and left edge).
PAGE_LEFT, PAGE_TOP = 6, 31
# The lock window's password field and unlock picture, inside the window.
LOCK_FIELD = (130 + 20, 124 + 8)
LOCK_UNLOCK = (139 + 34, 177 + 13)
# The height of a menu of one row (its margins included): more rows make it taller.
MENU_ROW_MAX = 40
# Time for a way out to show what it does (a dialog, a window, a file, a call of the opener).
SETTLE_SECONDS = 2.0


def xdotool(*args):
    return subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True).stdout.strip()


def click_at(x, y, button=1):
    xdotool("mousemove", "--sync", x, y)
    xdotool("click", button)


def visible_windows(pid):
    """The client's windows on the screen, by X id (dialogs, menus and pop-ups included)."""
    out = xdotool("search", "--onlyvisible", "--pid", pid, "")
    return set(out.split()) if out else set()


def window_extents(window):
    import pyatspi

    return window.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)


def top_windows(application):
    application.clear_cache()
    return [w for w in desk.children(application) if desk.showing(w)]


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def files_under(folder):
    found = []
    for root, _, names in os.walk(folder):
        found += [os.path.join(root, n) for n in names]
    return sorted(found)


def way_centre(extents, index):
    return (extents.x + PAGE_LEFT + WAY_LEFT + WAY_WIDTH // 2,
            extents.y + PAGE_TOP + WAY_TOP + WAY_STEP * index + WAY_HEIGHT // 2)


def window_key(window):
    e = window_extents(window)
    return (window.name, window.getRoleName(), e.x, e.y, e.width, e.height)


def open_help(application, requests):
    """F1, and the help window that comes up, once its page has been asked for and drawn."""
    before = {window_key(w) for w in top_windows(application)}
    requests.set_mark()
    xdotool("key", "F1")
    help_window = wait_for(lambda: next((w for w in top_windows(application) if window_key(w) not in before), None))
    require(help_window is not None, "F1 opens a window")
    require(bool(wait_for(lambda: requests.since_mark(r"GET /pages/help/2"))), "the help window asks for its page")

    # The page is drawn after it has arrived: its last way out on at-spi tells that it is there (on a
    # loaded machine that takes a while); without it, a fixed pause has to do.
    def drawn():
        help_window.clear_cache()
        return any(a.name == "打开助手程序" and desk.showing(a) for a in desk.descendants(help_window))

    if not wait_for(drawn, guard=30):
        print("    (the help page did not show on at-spi; waiting a fixed time instead)", flush=True)
    time.sleep(2)
    return help_window


def try_ways_out(client_pid, extents, what):
    """Every way out of the help page; returns the windows each one brought up."""
    brought = {}
    text_at = (extents.x + PAGE_LEFT + 40, extents.y + PAGE_TOP + 70)

    def attempt(name, action):
        before = visible_windows(client_pid)
        action()
        time.sleep(SETTLE_SECONDS)
        new = visible_windows(client_pid) - before
        brought[name] = new
        for window in new:  # whatever came up goes again, so that the next way starts clean
            xdotool("key", "--window", window, "Escape")
        if new:
            time.sleep(0.5)

    for keys in ("ctrl+p", "ctrl+s"):
        attempt(keys, lambda keys=keys: (click_at(*text_at), xdotool("key", keys)))
    for index, name in enumerate(WAYS_OUT):
        attempt(name, lambda index=index: click_at(*way_centre(extents, index)))
    print(f"    {what}: " + ", ".join(f"{k}: {len(v)} window(s)" for k, v in brought.items()), flush=True)
    return brought


def context_menu_items(application, extents, client_pid):
    import pyatspi

    shown = visible_windows(client_pid)
    # The program swallows right presses (the pages have no mouse menu); the keyboard's menu key
    # still asks the page for one.
    click_at(extents.x + PAGE_LEFT + 40, extents.y + PAGE_TOP + 70)
    xdotool("click", 3)
    xdotool("key", "Menu")
    time.sleep(SETTLE_SECONDS)

    def menu_items():
        application.clear_cache()
        menus = [w for w in desk.children(application)
                 if w.getRole() in (pyatspi.ROLE_MENU, pyatspi.ROLE_POPUP_MENU, pyatspi.ROLE_WINDOW)
                 and desk.showing(w)]
        items = [i.name for m in menus for i in desk.descendants(m)
                 if i.getRole() in (pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_CHECK_MENU_ITEM) and i.name]
        return items or None

    new = visible_windows(client_pid) - shown
    items = (wait_for(menu_items, guard=2) or []) if new else []
    # at-spi does not always list a menu's items: the menu's height tells how many rows it has.
    heights = [int(line.split("x")[1]) for w in new
               for line in xdotool("getwindowgeometry", w).splitlines() if "Geometry:" in line]
    print(f"    the context menu: {len(new)} window(s), heights {heights}, items {items}", flush=True)
    xdotool("key", "Escape")
    time.sleep(0.5)
    return heights, items


def check(client_pid, user, password, requests, app, home, opener_record):
    import pyatspi

    application, main = desk.log_in(client_pid, user, password, requests)
    log = os.path.join(app, "pellor.log")
    database = os.path.join(app, "qzvdb.db")

    def log_text():
        with open(log, encoding="utf-8", errors="replace") as f:
            return f.read()

    require(bool(wait_for(lambda: "returns stamped" in log_text())), "the first synchronisation is stored")
    # The worker's connection closes (and folds its journal in) right after: wait for still bytes.
    stable = {"hash": None, "since": time.monotonic()}

    def still():
        now = sha256(database)
        if now != stable["hash"]:
            stable.update(hash=now, since=time.monotonic())
        return time.monotonic() - stable["since"] > 3

    require(bool(wait_for(still)), "the database file is still")
    database_before = sha256(database)
    home_before = files_under(home)

    # The lock, as the clerk sets it: 系统锁定 of 辅助功能, then 确定 in the confirmation.
    system = next((g for g in desk.descendants(main, pyatspi.ROLE_LIST) if g.name == "辅助功能"), None)
    lock_item = next((i for i in desk.children(system) if i.name == "系统锁定"), None) if system else None
    require(lock_item is not None, "the item 系统锁定 is on the screen")
    e = window_extents(lock_item)
    click_at(e.x + e.width // 2, e.y + e.height // 2)
    require(bool(wait_for(lambda: desk.window_named(application, "温馨提示"))), "the lock asks for confirmation")
    xdotool("key", "Return")
    lock = wait_for(lambda: desk.window_named(application, "系统锁定"))
    require(lock is not None, "the lock window is on the screen")
    time.sleep(1)

    # Behind the lock the main window takes no click.
    buttons = [b for b in desk.descendants(main, pyatspi.ROLE_PUSH_BUTTON) if b.name == "咨询投诉"]
    require(bool(buttons), "the module button 咨询投诉 is on the screen")
    b = window_extents(buttons[0])
    requests.set_mark()
    click_at(b.x + b.width // 2, b.y + b.height // 2)
    time.sleep(SETTLE_SECONDS)
    report(not requests.since_mark(r"mod=6"), "a click on the main window behind the lock does nothing",
           requests.lines()[requests.mark:])

    # F1 over the lock, and every way out of its page.
    help_window = open_help(application, requests)
    extents = window_extents(help_window)
    brought = try_ways_out(client_pid, extents, "under the lock")
    for name, windows in brought.items():
        report(not windows, f"under the lock, {name} in the help window brings up no window")
    locked_menu, items = context_menu_items(application, extents, client_pid)
    report(all(i.startswith("复制") for i in items) and len(locked_menu) <= 1 and
           all(h <= MENU_ROW_MAX for h in locked_menu),
           "under the lock, the help window's context menu offers 复制 only", (locked_menu, items))
    report(not os.path.exists(opener_record), "under the lock, nothing reaches the desktop's opener",
           open(opener_record).read() if os.path.exists(opener_record) else "")
    report(files_under(home) == home_before, "under the lock, no file is written into the home folder",
           sorted(set(files_under(home)) - set(home_before)))
    report(sha256(database) == database_before, "under the lock, the database's bytes stay as they were")
    text = log_text()
    for refused in ("printing", "a pop-up window of", "a download of", "a file dialog"):
        report(f"while locked: {refused}" in text or f"opened under the lock: {refused}" in text,
               f"the log names the refused {refused}")

    # The help window goes by its close button; the lock has the keyboard again, and the password
    # typed there unlocks.
    help_window.clear_cache()
    close = next((c for c in desk.descendants(help_window, pyatspi.ROLE_PUSH_BUTTON) if c.name == "关闭"), None)
    require(close is not None, "the help window has its close button")
    c = window_extents(close)
    click_at(c.x + c.width // 2, c.y + c.height // 2)
    require(bool(wait_for(lambda: not desk.showing(help_window), guard=20)), "the help window closes")
    lock_extents = window_extents(lock)
    click_at(lock_extents.x + LOCK_FIELD[0], lock_extents.y + LOCK_FIELD[1])
    xdotool("type", "--delay", "50", password)
    click_at(lock_extents.x + LOCK_UNLOCK[0], lock_extents.y + LOCK_UNLOCK[1])
    require(bool(wait_for(lambda: desk.window_named(application, "系统锁定") is None, guard=20)),
            "the password typed on the lock window unlocks")
    time.sleep(1)
    requests.set_mark()
    click_at(b.x + b.width // 2, b.y + b.height // 2)
    report(bool(wait_for(lambda: requests.since_mark(r"mod=6"), guard=20)),
           "after the unlock, the main window answers clicks again", requests.lines()[requests.mark:])

    # F1 after the unlock: the help window prints as before; other programs' schemes still go nowhere.
    help_after = open_help(application, requests)
    extents = window_extents(help_after)
    text_at = (extents.x + PAGE_LEFT + 40, extents.y + PAGE_TOP + 70)
    shown = visible_windows(client_pid)
    click_at(*text_at)
    xdotool("key", "ctrl+p")
    printed = wait_for(lambda: visible_windows(client_pid) - shown, guard=20)
    report(bool(printed), "after the unlock, Ctrl+P in the help window brings up the print dialog")
    for window in printed or []:
        xdotool("key", "--window", window, "Escape")
    time.sleep(1)
    full_menu, _ = context_menu_items(application, extents, client_pid)
    report(bool(full_menu) and max(full_menu) > max(locked_menu or [0]),
           "after the unlock, the help window's context menu offers its commands again", (full_menu, locked_menu))
    for index in (WAYS_OUT.index("ssh"), WAYS_OUT.index("mailto"), WAYS_OUT.index("custom")):
        click_at(*way_centre(extents, index))
        time.sleep(SETTLE_SECONDS)
    report(not os.path.exists(opener_record), "links to ssh:, mailto: and x-custom: reach no desktop opener",
           open(opener_record).read() if os.path.exists(opener_record) else "")
    text = log_text()
    for address in ("ssh://127.0.0.1/", "mailto:x@example.com?subject=hi", "x-custom:whatever"):
        report(f"refused a page's way to {address}" in text, f"the log names the refused {address}")


def main():
    if len(sys.argv) != 3:
        print("usage: lock_check.py PELLOR PLATFORM_SIM", file=sys.stderr)
        return 2
    program, platform_sim = (os.path.abspath(a) for a in sys.argv[1:])

    def body(processes, work):
        app = os.path.join(work, "app")
        os.mkdir(app)
        shutil.copy2(program, app)
        shutil.copytree(os.path.join(os.path.dirname(program), "images"), os.path.join(app, "images"))
        home = os.path.join(work, "home")
        os.mkdir(home)
        # The desktop's opener, as a program that only writes down what it was given.
        bin_dir = os.path.join(work, "bin")
        os.mkdir(bin_dir)
        opener_record = os.path.join(work, "xdg-open.called")
        with open(os.path.join(bin_dir, "xdg-open"), "w") as f:
            f.write(f"#!/bin/sh\necho \"xdg-open called with: $*\" >> '{opener_record}'\n")
        os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)

        _, a11y = desk.start_desktop(processes, work)
        desk.start_window_manager(processes, work)
        user, password, request_log = desk.start_platform(processes, platform_sim, work, app)

        environment = dict(os.environ)
        environment.update({
            "QT_QPA_PLATFORM": "xcb",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QTWEBENGINE_DISABLE_SANDBOX": "1",
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "PATH": bin_dir + os.pathsep + os.environ.get("PATH", ""),
        })
        # The client shows its pages to the at-spi bus by itself, which the check needs to see when
        # one is drawn.
        environment.pop("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY", None)
        environment.pop("BROWSER", None)
        environment.pop("XDG_CURRENT_DESKTOP", None)
        with open(os.path.join(work, "client.log"), "wb") as out:
            client = processes.start("pellor", [os.path.join(app, os.path.basename(program))], cwd=app,
                                     env=environment, stdout=out, stderr=subprocess.STDOUT)
        desk.watched.append(("the client", client))
        try:
            check(client.pid, user, password, desk.Requests(request_log), app, home, opener_record)
        finally:
            try:
                desk.adopt_registry(processes, a11y)
            except Exception:
                pass

    return desk.run_check("lock check", "pellor-lock-", body,
                          ("client.log", "openbox.log", "platform-sim.log", os.path.join("app", "pellor.log")))


if __name__ == "__main__":
    sys.exit(main())
