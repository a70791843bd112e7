#!/usr/bin/python3
"""The statistics window as a screen reader meets it on a Linux desktop.

Starts Xvfb, openbox, a D-Bus session with Debian's at-spi bus (the set-up of
tests/app/accessibility_check.py) and runs the statistics suite's desktop cases there, on Qt's xcb
platform with the at-spi bridge switched on:
  - StatWindowOnTheDesktop.OpeningSpeaksTheStartDateOnce counts, inside the suite, the focus events
    Qt sends the reader while the window opens;
  - StatWindowOnTheDesktop.AReportLinkPressedThroughAtSpiRunsTheReport waits with the window open
    while this script, only through at-spi, finds the three report links (links, each with a press
    action), the paging panes with their keys, presses 图表 and reads the two charts (charts, named,
    with their figures), and presses the link 导出销售统计, which must write the report.
Everything it started is stopped by pid at the end.

    desktop_check.py STATS_TESTS

Needs Debian's xvfb, openbox, dbus, at-spi2-core and python3-pyatspi. Run it with Debian's
/usr/bin/python3.
"""

import importlib.util
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location(
    "accessibility_check", os.path.join(HERE, "..", "app", "accessibility_check.py"))
desktop = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(desktop)

report, require, wait_for = desktop.report, desktop.require, desktop.wait_for

LINKS = ["导出销售明细", "导出销售统计", "导出退货明细"]
PANE_KEYS = {"首页": "Ctrl+Home", "上一页": "Page Up", "下一页": "Page Down", "末页": "Ctrl+End"}


def descendants(accessible, role=None):
    """The objects of that role under `accessible`, not looking into tables: a page of the list holds
    eight hundred cells, which come and go as the page is filled."""
    import pyatspi

    found = []
    for child in desktop.children(accessible):
        try:
            child_role = child.getRole()
        except Exception:  # gone while the tree changed
            continue
        if role is None or child_role == role:
            found.append(child)
        if child_role != pyatspi.ROLE_TABLE:
            found.extend(descendants(child, role))
    return found


def suite_window(suite_pid):
    """The statistics window of the suite's process on the at-spi bus."""
    import pyatspi

    for application in desktop.children(pyatspi.Registry.getDesktop(0)):
        try:
            if application.get_process_id() != suite_pid:
                continue
        except Exception:
            continue
        application.clear_cache()
        for window in desktop.children(application):
            if desktop.showing(window) and any(
                    link.name == LINKS[0] for link in descendants(window, pyatspi.ROLE_LINK)):
                return window
    return None


def check_window(window):
    import pyatspi

    links = {link.name: link for link in descendants(window, pyatspi.ROLE_LINK)}
    for name in LINKS:
        report(name in links, f"the report link {name} is a link on at-spi", sorted(links))
        if name in links:
            report("Press" in desktop.action_names(links[name]), f"{name} has a press action",
                   desktop.action_names(links[name]))

    labels = [label for label in descendants(window, pyatspi.ROLE_LABEL)]
    for page, keys in PANE_KEYS.items():
        said = [label.name + " " + label.description for label in labels if label.name.startswith(page)]
        report(any(keys in text for text in said), f"the pane {page} says its key {keys}", said)

    # 图表 stays pressed while the charts are open: Qt makes it a check box, pressed by its toggle.
    chart_button = [b for b in descendants(window) if b.name == "图表"]
    require(bool(chart_button), "图表 is on at-spi", [(b.name, b.getRoleName()) for b in descendants(window) if b.name])
    actions = desktop.action_names(chart_button[0])
    way = next((name for name in ("Press", "Toggle") if name in actions), None)
    require(way is not None and chart_button[0].queryAction().doAction(actions.index(way)),
            "图表 pressed through at-spi", actions)

    def charts():
        found = []
        for application_window in desktop.children(window.get_application()):
            for chart in descendants(application_window, pyatspi.ROLE_CHART):
                if desktop.showing(chart):
                    found.append((chart.name, chart.description))
        return found if len(found) == 2 else None

    window.get_application().clear_cache()
    shown = wait_for(charts, guard=30) or []
    names = sorted(name for name, _ in shown)
    report(names == sorted(["每日销量与退货", "品类销量"]), "the two charts are charts named by their titles",
           shown or [(w.name, [(d.name, d.getRoleName()) for d in descendants(w)])
                     for w in desktop.children(window.get_application())])
    report(all("销量共" in description for _, description in shown), "each chart says its figures", shown)

    require(desktop.press(links["导出销售统计"]), "导出销售统计 pressed through at-spi")


def main():
    if len(sys.argv) != 2:
        print("usage: desktop_check.py STATS_TESTS", file=sys.stderr)
        return 2
    suite = os.path.abspath(sys.argv[1])
    if importlib.util.find_spec("pyatspi") is None:
        print("desktop check: pyatspi is missing (Debian's python3-pyatspi)", file=sys.stderr)
        return 1

    def body(processes, work):
        output = os.path.join(work, "suite.log")
        _, a11y = desktop.start_desktop(processes, work)
        desktop.start_window_manager(processes, work)
        ready = os.path.join(work, "ready")
        environment = dict(os.environ)
        environment.update({
            "QT_QPA_PLATFORM": "xcb",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QTWEBENGINE_DISABLE_SANDBOX": "1",
            "PELLOR_STATS_DESKTOP": "1",
            "PELLOR_STATS_DESKTOP_READY": ready,
        })
        with open(output, "wb") as out:
            run = processes.start("stats_tests", [suite, "--gtest_filter=StatWindowOnTheDesktop.*"], cwd=work,
                                  env=environment, stdout=out, stderr=subprocess.STDOUT)
        try:
            desktop.watched.append(("the suite", run))
            require(bool(wait_for(lambda: os.path.exists(ready))), "the suite opened its window for at-spi")
            desktop.watched.clear()
            import pyatspi  # noqa: F401  (the bus is up now)

            window = wait_for(lambda: suite_window(run.pid), guard=60)
            require(window is not None, "the statistics window is on the at-spi bus")
            check_window(window)
        finally:
            desktop.watched.clear()
            # The suite waits for what this script does; after a failure here it would wait in vain.
            if not desktop.failures:
                try:
                    run.wait(timeout=180)
                except subprocess.TimeoutExpired:
                    pass
            try:
                desktop.adopt_registry(processes, a11y)
            except Exception:
                pass
        with open(output, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for case in ("OpeningSpeaksTheStartDateOnce", "AReportLinkPressedThroughAtSpiRunsTheReport"):
            report(f"[       OK ] StatWindowOnTheDesktop.{case}" in text, f"StatWindowOnTheDesktop.{case}")
        report(run.poll() == 0, "the suite's desktop cases passed", f"exit {run.returncode}")

    return desktop.run_check("desktop check", "pellor-stats-desktop-", body, ("suite.log",))


if __name__ == "__main__":
    sys.exit(main())
