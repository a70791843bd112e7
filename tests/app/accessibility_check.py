#!/usr/bin/python3
"""The main window as a screen reader finds it on a Linux desktop: through the at-spi bus.

Starts Xvfb on a free display, a D-Bus session of its own with Debian's at-spi bus launcher (which
brings up the accessibility bus and its registry), platform_sim on a free port of 127.0.0.1 and the
client on Qt's xcb platform with accessibility switched on, from a copy of the program in a folder of
its own. Then, only through at-spi:
  - logs in as the platform's first store user (user type 2): the user and the password typed into
    the fields named 用户名 and 密码, the press action of the button 登录;
  - lists every button of the main window by name and checks the title buttons and the eight module
    buttons are among them, each with a press action, and that no button is left without a name;
  - checks the side groups are lists named by their captions (我的账户, 辅助功能) with their items;
  - presses the module button 咨询投诉 and reads the side group back: it is now the list 咨询投诉 with
    that module's items, and the page area asked the platform for the module's welcome page;
  - presses an item of that list and the item 欢迎页面 of 辅助功能, each of which must ask the platform
    for its page, as a click does.
Everything it started is stopped by pid at the end.

    accessibility_check.py PELLOR PLATFORM_SIM

Needs Debian's xvfb, dbus, at-spi2-core and python3-pyatspi (scripts/setup.sh installs them). Run
it with Debian's /usr/bin/python3, which is where python3-pyatspi lives.
"""

import importlib.util
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# Every wait polls; the limit only ends a wait for something that is never going to happen (the
# first start of the web engine and the store's first synchronisation are slow on a loaded machine).
GUARD_SECONDS = 120

TITLE_BUTTONS = ["菜单", "最小化", "最大化", "关闭"]
MODULE_BUTTONS = ["我的账户", "库存管理", "旧机回收", "家电销售",
                  "政府补贴", "咨询投诉", "在线商铺", "门店报表"]
SYSTEM_GROUP = "辅助功能"
SYSTEM_ITEMS = ["欢迎页面", "在线客服", "经销商园地", "系统锁定", "退出系统"]
# What the platform's configuration puts into the side group for the first module and for 咨询投诉.
FIRST_MODULE_ITEMS = ["账户信息", "修改密码", "门店资料"]
COMPLAINT_ITEMS = ["在线咨询", "投诉建议"]

failures = []


def report(ok, what, detail=""):
    print(("  ok    " if ok else "  FAIL  ") + what + (f": {detail}" if detail and not ok else ""), flush=True)
    if not ok:
        failures.append(what)
    return ok


class Fatal(Exception):
    """A step that the rest of the check cannot do without."""


def require(ok, what, detail=""):
    if not report(ok, what, detail):
        raise Fatal(what)


# Processes whose end ends every wait: a wait for the client is over once the client has gone.
watched = []


def wait_for(condition, guard=GUARD_SECONDS):
    """Polls `condition` until it returns something true; returns that, or None at the guard."""
    deadline = time.monotonic() + guard
    while True:
        for name, process in watched:
            if process.poll() is not None:
                raise Fatal(f"{name} ended ({process.returncode}) while waiting")
        try:
            value = condition()
        except Exception:  # an object that went away while the tree changed: ask again
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            return None
        time.sleep(0.2)


class Processes:
    """What the check starts, stopped in the reverse order by pid."""

    def __init__(self):
        self.started = []

    def start(self, name, argv, **kwargs):
        process = subprocess.Popen(argv, **kwargs)
        self.started.append((name, process.pid, process))
        return process

    def adopt(self, name, pid):
        """A process that one of ours started for us (the registry, started by the bus)."""
        self.started.append((name, pid, None))

    def stop_all(self):
        for name, pid, process in reversed(self.started):
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                continue
            if process is not None:
                try:
                    process.wait(timeout=15)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
            else:
                for _ in range(75):
                    try:
                        os.kill(pid, 0)
                    except ProcessLookupError:
                        break
                    time.sleep(0.2)
                else:
                    os.kill(pid, signal.SIGKILL)
        self.started.clear()


def read_line_from_fd(fd, guard=30):
    """The first line a server writes to the pipe `fd` (Xvfb's display, dbus-daemon's address)."""
    text = b""
    deadline = time.monotonic() + guard
    os.set_blocking(fd, False)
    while b"\n" not in text and time.monotonic() < deadline:
        try:
            chunk = os.read(fd, 256)
        except BlockingIOError:
            time.sleep(0.05)
            continue
        if not chunk:
            break
        text += chunk
    os.close(fd)
    return text.decode().split("\n")[0].strip()


def start_desktop(processes, work):
    """Xvfb, a D-Bus session and the at-spi bus; sets the variables that lead clients to them."""
    read_end, write_end = os.pipe()
    xvfb = processes.start(
        "Xvfb",
        # -noreset: the at-spi bus launcher is the display's first client and leaves again; without it
        # the server resets as that client goes, and a client connecting meanwhile is refused ("could
        # not connect to display").
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"],
        pass_fds=(write_end,),
        stdout=subprocess.DEVNULL,
        stderr=open(os.path.join(work, "xvfb.log"), "wb"),
    )
    os.close(write_end)
    display = read_line_from_fd(read_end)
    require(display.isdigit(), "Xvfb started", f"no display number ({display!r})")
    os.environ["DISPLAY"] = ":" + display
    watched.append(("Xvfb", xvfb))

    # The accessibility bus puts its socket into the runtime folder: one of our own.
    runtime = os.path.join(work, "runtime")
    os.mkdir(runtime, 0o700)
    os.environ["XDG_RUNTIME_DIR"] = runtime
    # No desktop settings daemon: the launcher reads its settings from memory.
    os.environ["GSETTINGS_BACKEND"] = "memory"

    read_end, write_end = os.pipe()
    processes.start(
        "dbus-daemon",
        ["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--print-address={write_end}"],
        pass_fds=(write_end,),
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    os.close(write_end)
    address = read_line_from_fd(read_end)
    require(address.startswith("unix:"), "D-Bus session started", f"no address ({address!r})")
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
    os.environ.pop("AT_SPI_BUS_ADDRESS", None)

    launcher = shutil.which("at-spi-bus-launcher") or "/usr/libexec/at-spi-bus-launcher"
    processes.start(
        "at-spi-bus-launcher",
        [launcher, "--launch-immediately", "--a11y=1"],
        stdout=subprocess.DEVNULL,
        stderr=open(os.path.join(work, "at-spi-bus-launcher.log"), "wb"),
    )

    from gi.repository import Gio

    session = Gio.DBusConnection.new_for_address_sync(
        address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None,
        None,
    )

    def a11y_address():
        reply = session.call_sync(
            "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None, None,
            Gio.DBusCallFlags.NO_AUTO_START, 2000, None)
        return reply.unpack()[0]

    a11y = wait_for(a11y_address, guard=30)
    require(bool(a11y), "the at-spi bus is up (org.a11y.Bus answers on the session bus)")
    return session, a11y


def start_window_manager(processes, work):
    """openbox on the display, managing it before anything maps a window."""
    wm = processes.start("openbox", ["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                         stderr=open(os.path.join(work, "openbox.log"), "wb"))
    watched.append(("openbox", wm))

    def managed():
        probe = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True)
        return "window id" in probe.stdout

    require(bool(wait_for(managed, guard=30)), "openbox manages the display")
    return wm


def run_check(name, prefix, body, logs=()):
    """Runs `body(processes, work)` in a work folder of its own: a Fatal or any other fault fails the
    check, everything started is stopped by pid, the ends of `logs` (paths below the work folder) are
    printed after a failure, and the folder goes. Returns the exit status."""
    started = time.monotonic()
    processes = Processes()
    work = tempfile.mkdtemp(prefix=prefix)
    try:
        body(processes, work)
    except Fatal as fatal:
        if str(fatal) not in failures:
            report(False, str(fatal))
    except Exception as error:  # a fault of at-spi or of the set-up: the check fails with it
        report(False, "the check ran to its end", repr(error))
    finally:
        watched.clear()
        processes.stop_all()
        if failures:
            for log in logs:
                path = os.path.join(work, log)
                if os.path.exists(path):
                    with open(path, encoding="utf-8", errors="replace") as f:
                        tail = f.read().splitlines()[-25:]
                    print(f"--- {log} (end)\n" + "\n".join(tail), flush=True)
        shutil.rmtree(work, ignore_errors=True)
    seconds = time.monotonic() - started
    if failures:
        print(f"{name}: {len(failures)} failed ({seconds:.0f} s)")
        return 1
    print(f"{name}: passed ({seconds:.0f} s)")
    return 0


def adopt_registry(processes, a11y_address):
    """The registry daemon is started by the accessibility bus; it is ours to stop too."""
    from gi.repository import Gio, GLib

    bus = Gio.DBusConnection.new_for_address_sync(
        a11y_address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None,
        None,
    )
    try:
        reply = bus.call_sync(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetConnectionUnixProcessID", GLib.Variant("(s)", ("org.a11y.atspi.Registry",)), None,
            Gio.DBusCallFlags.NONE, 5000, None)
        processes.adopt("at-spi2-registryd", reply.unpack()[0])
    finally:
        bus.close_sync(None)


def start_platform(processes, platform_sim, work, app):
    log = os.path.join(work, "platform-sim.log")
    requests = os.path.join(work, "requests.log")
    with open(log, "wb") as out:
        processes.start(
            "platform_sim",
            [platform_sim, "--port", "0", "--sales", "40", "--start-date", "recent", "--write-config", app,
             "--log", requests],
            stdout=out,
            stderr=subprocess.STDOUT,
        )

    def accounts():
        with open(log, encoding="utf-8") as f:
            text = f.read()
        if "listening on" not in text or "wrote" not in text:
            return None
        return [line.split() for line in text.splitlines() if line.startswith("account ")]

    found = wait_for(accounts, guard=30)
    require(bool(found), "platform_sim listens on 127.0.0.1 and wrote config.dll")
    store_users = [a for a in found if "user-type=2" in a]
    require(bool(store_users), "platform_sim has a store user (user type 2)")
    return store_users[0][1], store_users[0][2], requests


class Requests:
    """The platform's request log, read from a mark on."""

    def __init__(self, path):
        self.path = path
        self.mark = 0

    def lines(self):
        try:
            with open(self.path, encoding="utf-8", errors="replace") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def set_mark(self):
        self.mark = len(self.lines())

    def since_mark(self, pattern):
        return [line for line in self.lines()[self.mark:] if re.search(pattern, line)]


# ---- at-spi ---------------------------------------------------------------------------------------


def children(accessible):
    return [c for c in accessible if c is not None]


def descendants(accessible, role=None):
    found = []
    for child in children(accessible):
        if role is None or child.getRole() == role:
            found.append(child)
        found.extend(descendants(child, role))
    return found


def window_lists(window):
    """The lists of the window's own controls; the lists of a page in it are the page's."""
    import pyatspi

    found = []
    for child in children(window):
        if child.getRole() == pyatspi.ROLE_DOCUMENT_WEB:
            continue
        if child.getRole() == pyatspi.ROLE_LIST:
            found.append(child)
        found.extend(window_lists(child))
    return found


def showing(accessible):
    import pyatspi

    return accessible.getState().contains(pyatspi.STATE_SHOWING)


def action_names(accessible):
    try:
        action = accessible.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(i) for i in range(action.nActions)]


def press(accessible):
    action = accessible.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    return action.doAction(names.index("Press"))


def window_named(application, name):
    """The top-level window of that name on the screen, read afresh."""
    application.clear_cache()
    for window in children(application):
        if window.name == name and showing(window):
            return window
    return None


def side_groups(window):
    """The side groups as (name, names of the items on the screen), read afresh."""
    import pyatspi

    window.clear_cache()
    return [
        (group.name, [item.name for item in children(group) if showing(item)])
        for group in window_lists(window)
        if showing(group)
    ]


def log_in(client_pid, user, password, requests, on_login_window=None):
    """Finds the client on the at-spi bus and logs in through its fields and button there; returns
    the application and its main window once the main window has asked for its first page.
    `on_login_window` is called with the login window before the login."""
    import pyatspi
    from gi.repository import Atspi

    # A press runs the client's handler before at-spi has its answer: the login asks the platform,
    # and a loaded machine is slow. libatspi's own limit (under a second) would call that a failure.
    Atspi.set_timeout(60000, 60000)
    desktop = pyatspi.Registry.getDesktop(0)

    def our_application():
        desktop.clear_cache()
        for application in children(desktop):
            if application.get_process_id() == client_pid:
                return application
        return None

    application = wait_for(our_application)
    require(application is not None, "the client is an application on the at-spi bus")
    report(application.name == "Pellor", "it is named Pellor", f"named {application.name!r}")

    # The login, typed into the fields and pressed through at-spi.
    login = wait_for(lambda: window_named(application, "系统登陆"))
    require(login is not None, "the login window 系统登陆 is on the screen")
    report(login.getRole() == pyatspi.ROLE_DIALOG, "the login window is a dialog", login.getRoleName())
    if on_login_window:
        on_login_window(login)
    user_box = wait_for(
        lambda: next((a for a in descendants(login, pyatspi.ROLE_COMBO_BOX) if a.name == "用户名"), None))
    require(user_box is not None, "the login window has the user box 用户名")
    user_text = next((a for a in descendants(user_box) if a.getRole() == pyatspi.ROLE_TEXT), None)
    require(user_text is not None, "the user box has a text field")
    password_box = next((a for a in descendants(login) if a.name == "密码"), None)
    require(password_box is not None and password_box.getRole() == pyatspi.ROLE_PASSWORD_TEXT,
            "the login window has the password field 密码", password_box and password_box.getRoleName())
    login_buttons = {b.name: b for b in descendants(login, pyatspi.ROLE_PUSH_BUTTON)}
    require("登录" in login_buttons, "the login window has the button 登录", sorted(login_buttons))
    require(user_text.queryEditableText().setTextContents(user), f"the user {user} is typed in through at-spi")
    require(password_box.queryEditableText().setTextContents(password), "the password is typed in through at-spi")
    require(password_box.queryText().characterCount == len(password), "the password field holds the password")
    requests.set_mark()
    require(press(login_buttons["登录"]), "登录 pressed through at-spi")

    main = wait_for(lambda: window_named(application, "Tavro"))
    require(main is not None, "the main window is on the screen after the login")
    # A second after it opens, the main window starts over once with the general welcome page and
    # the first module's group; a press before that would be undone by it.
    require(bool(wait_for(lambda: requests.since_mark(r"GET /pages/welcome/\d+\?.*[?&]mod=0(&|$)"))),
            "the main window asked for the general welcome page", requests.lines()[requests.mark:])
    return application, main


def page_document(window, module):
    """The page area's document once it shows the module's page: named, on the screen, with its
    heading and links as children."""
    import pyatspi

    window.clear_cache()
    for document in descendants(window, pyatspi.ROLE_DOCUMENT_WEB):
        if not showing(document) or not any(module in (d.name or "") for d in descendants(document)):
            continue
        headings = [h for h in descendants(document, pyatspi.ROLE_HEADING) if h.name]
        links = [a for a in descendants(document, pyatspi.ROLE_LINK) if a.name]
        if headings and links:
            return document, headings, links
    return None


def check_page(window, module):
    import pyatspi

    found = wait_for(lambda: page_document(window, module))
    documents = [(d.name, d.childCount) for d in descendants(window, pyatspi.ROLE_DOCUMENT_WEB)]
    if not report(found is not None, f"the page of {module} is read: a document with its heading and links",
                  f"documents on the bus: {documents}"):
        return
    document, headings, links = found
    extents = document.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    report(extents.width > 0 and extents.height > 0, "the page has its place on the screen",
           f"{extents.width}x{extents.height}")
    print(f"    page: {document.name!r}, heading {headings[0].name!r}, links: "
          + " ".join(a.name for a in links), flush=True)
    # The area that holds it, the stop of the keyboard in front of the page, has a name too.
    holders = [a for a in descendants(window) if a.getRole() == pyatspi.ROLE_FILLER and showing(a)
               and any(d.getRole() == pyatspi.ROLE_DOCUMENT_WEB for d in children(a))]
    report(bool(holders) and all(h.name for h in holders), "the page area is named",
           [h.name for h in holders])


def check_login_page(login):
    """The login window's information page is read too, once it has taken the banner's place."""
    import pyatspi

    def page():
        login.clear_cache()
        return next((d for d in descendants(login, pyatspi.ROLE_DOCUMENT_WEB)
                     if showing(d) and d.name and d.childCount > 0), None)

    document = wait_for(page)
    report(document is not None, "the login window's page is read: a named document with its content",
           [(d.name, d.childCount) for d in descendants(login, pyatspi.ROLE_DOCUMENT_WEB)])


def check(client_pid, user, password, requests):
    import pyatspi

    application, main = log_in(client_pid, user, password, requests, on_login_window=check_login_page)

    # Every button of the main window, by name.
    buttons = [b for b in descendants(main, pyatspi.ROLE_PUSH_BUTTON) if showing(b)]
    names = [b.name for b in buttons]
    print("    buttons of the main window: " + " ".join(n or "(no name)" for n in names), flush=True)
    report(all(names), "every button of the main window has a name")
    for name in TITLE_BUTTONS + MODULE_BUTTONS:
        button = next((b for b in buttons if b.name == name), None)
        if report(button is not None, f"button {name}"):
            report("Press" in action_names(button), f"button {name} has a press action", action_names(button))
            report(button.getState().contains(pyatspi.STATE_FOCUSABLE), f"button {name} takes the focus")
    report(names.count("关闭") == 1 and names.count("最小化") == 1, "each title button is there once", names)

    # The maximise button is named for what a press does next.
    maximise = next((b for b in buttons if b.name == "最大化"), None)
    if maximise is not None and press(maximise):
        report(bool(wait_for(lambda: maximise.clear_cache() or maximise.name == "还原", guard=30)),
               "pressed, the maximise button is read as 还原", maximise.name)
        press(maximise)
        report(bool(wait_for(lambda: maximise.clear_cache() or maximise.name == "最大化", guard=30)),
               "pressed again, it is read as 最大化", maximise.name)

    # The side groups: lists named by their captions, holding their items.
    groups = side_groups(main)
    print("    side groups: " + "; ".join(f"{n}: {' '.join(items)}" for n, items in groups), flush=True)
    report([n for n, _ in groups] == ["我的账户", SYSTEM_GROUP],
           "the side groups are the lists 我的账户 and 辅助功能", [n for n, _ in groups])
    first_items = dict(groups).get("我的账户", [])
    report(all(i in first_items for i in FIRST_MODULE_ITEMS), "the list 我的账户 holds its items", first_items)
    report(dict(groups).get(SYSTEM_GROUP) == SYSTEM_ITEMS, "the list 辅助功能 holds its five items",
           dict(groups).get(SYSTEM_GROUP))
    lists = [g for g in window_lists(main) if showing(g)]
    items = [i for g in lists for i in children(g) if showing(i)]
    report(all(i.getRole() == pyatspi.ROLE_LIST_ITEM for i in items), "the groups' items are list items")
    report(all(i.name for i in items), "every item on the screen has a name", [i.name for i in items])
    report(all("Press" in action_names(i) for i in items), "every item has a press action")

    # A module button pressed through at-spi does what its click does.
    requests.set_mark()
    complaints = next(b for b in buttons if b.name == "咨询投诉") if "咨询投诉" in names else None
    require(complaints is not None and press(complaints), "咨询投诉 pressed through at-spi")
    changed = wait_for(lambda: (g := side_groups(main)) and g[0][0] == "咨询投诉" and g)
    report(bool(changed), "the side group reads 咨询投诉 through at-spi", side_groups(main))
    if changed:
        named = [name for name in changed[0][1] if name]
        report(named == COMPLAINT_ITEMS, "the list 咨询投诉 holds that module's items", changed[0][1])
        # The rows the module leaves empty are no stops of the keyboard and do nothing.
        group = next((g for g in descendants(main, pyatspi.ROLE_LIST) if g.name == "咨询投诉"), None)
        blank = [i for i in children(group) if not i.name] if group else []
        report(not any(i.getState().contains(pyatspi.STATE_FOCUSABLE) for i in blank),
               "its empty rows take no focus")
        if blank:
            print(f"    note: the list 咨询投诉 also shows {len(blank)} items without a name (its empty rows)",
                  flush=True)
        report(changed[1][0] == SYSTEM_GROUP, "the list 辅助功能 stays below it", changed[1][0])
    report(bool(wait_for(lambda: requests.since_mark(r"GET /pages/welcome/\d+\?.*[?&]mod=6(&|$)"))),
           "the page area asked for the welcome page of module 6", requests.lines()[requests.mark:])

    # The module's page itself is read: the client shows its pages to the accessibility bus by
    # itself, where the desktop's accessibility is on (nothing in the environment asks for it).
    check_page(main, "咨询投诉")

    # An item of the module's list, pressed through at-spi, opens its page in the page area.
    requests.set_mark()
    group = next((g for g in descendants(main, pyatspi.ROLE_LIST) if g.name == "咨询投诉"), None)
    item = next((i for i in children(group) if i.name == COMPLAINT_ITEMS[0]), None) if group else None
    require(item is not None and press(item), f"the item {COMPLAINT_ITEMS[0]} pressed through at-spi")
    report(bool(wait_for(lambda: requests.since_mark(r"^GET /pages/item/6/1\?"))),
           f"{COMPLAINT_ITEMS[0]} asked the platform for its page", requests.lines()[requests.mark:])

    # 欢迎页面 of 辅助功能 opens the welcome page of no module, as its click does.
    requests.set_mark()
    system = next((g for g in descendants(main, pyatspi.ROLE_LIST) if g.name == SYSTEM_GROUP), None)
    welcome = next((i for i in children(system) if i.name == "欢迎页面"), None) if system else None
    require(welcome is not None and press(welcome), "欢迎页面 pressed through at-spi")
    report(bool(wait_for(lambda: requests.since_mark(r"GET /pages/welcome/\d+\?.*[?&]mod=0(&|$)"))),
           "欢迎页面 asked for the welcome page", requests.lines()[requests.mark:])
    report(side_groups(main)[0][0] == "咨询投诉", "the module's list stays as it was", side_groups(main))

    # On a machine without a graphics device nothing in the client's process tree starts OpenGL:
    # no Mesa rasteriser, no GLX, although the pages are on the display.
    if not has_graphics_device():
        gl = [f"{pid}: {lib}" for pid in process_tree(client_pid) for lib in mapped_files(pid)
              if re.search(r"libLLVM|swrast_dri|libgallium|libGLX_mesa", lib)]
        report(not gl, "no OpenGL library is mapped in the client's process tree", gl[:4])


def has_graphics_device():
    dri = os.listdir("/dev/dri") if os.path.isdir("/dev/dri") else []
    return any(n.startswith(("card", "renderD")) for n in dri) or \
        any(n.startswith("nvidia") for n in os.listdir("/dev"))


def process_tree(root):
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    parents[int(entry)] = int(stat.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                pass
    tree, frontier = [root], [root]
    while frontier:
        children_of = [pid for pid, parent in parents.items() if parent in frontier]
        tree += children_of
        frontier = children_of
    return tree


def mapped_files(pid):
    try:
        with open(f"/proc/{pid}/maps") as maps:
            return sorted({line.split()[-1] for line in maps if "/" in line})
    except OSError:
        return []


def main():
    if len(sys.argv) != 3:
        print("usage: accessibility_check.py PELLOR PLATFORM_SIM", file=sys.stderr)
        return 2
    program, platform_sim = (os.path.abspath(a) for a in sys.argv[1:])
    # Only whether it is there: it is imported once the bus it talks to is up.
    if importlib.util.find_spec("pyatspi") is None:
        print("accessibility check: pyatspi is missing (Debian's python3-pyatspi)", file=sys.stderr)
        return 1

    def body(processes, work):
        # A folder installation of its own: the program beside its artwork, so that its data (the
        # log, config.dll, the database) lands there and not in the build tree.
        app = os.path.join(work, "app")
        os.mkdir(app)
        shutil.copy2(program, app)
        shutil.copytree(os.path.join(os.path.dirname(program), "images"), os.path.join(app, "images"))

        _, a11y = start_desktop(processes, work)
        user, password, request_log = start_platform(processes, platform_sim, work, app)

        environment = dict(os.environ)
        environment.update({
            "QT_QPA_PLATFORM": "xcb",
            "QTWEBENGINE_DISABLE_SANDBOX": "1",
        })
        # The desktop's own switch decides, as on a clerk's desktop: the at-spi bus started with
        # accessibility on, and nothing else that asks for it.
        for variable in ("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY",
                         "AT_SPI_BUS_ADDRESS"):
            environment.pop(variable, None)
        with open(os.path.join(work, "client.log"), "wb") as out:
            client = processes.start("pellor", [os.path.join(app, os.path.basename(program))], cwd=app,
                                     env=environment, stdout=out, stderr=subprocess.STDOUT)
        watched.append(("the client", client))
        try:
            check(client.pid, user, password, Requests(request_log))
        finally:
            if client.poll() is not None:
                report(False, "the client kept running", f"it ended with {client.returncode}")
            # The registry came up with the first client of the bus; it goes with the rest.
            try:
                adopt_registry(processes, a11y)
            except Exception:
                pass

    return run_check("accessibility check", "pellor-a11y-", body,
                     ("xvfb.log", "client.log", "at-spi-bus-launcher.log", "platform-sim.log",
                      os.path.join("app", "pellor.log")))


if __name__ == "__main__":
    sys.exit(main())
