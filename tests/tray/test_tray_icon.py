"""The tray icon of the real application, clicked where the real panel
(xfce4-panel) draws it, with real X input (xdotool): a left click toggles the
popover, a right click opens the menu and its items act; without a
StatusNotifier watcher the icon sits in the panel's XEmbed tray and does the
same, until a watcher comes. Pictures of the icon, its tooltip, its menu and
the popover go to the build folder."""

import json
import os
import re
import shutil
import time

from harness import Desktop, build_dir, clock_seconds, text_of, wait_until
from harness.real_page import RealPage
from harness.tray_host import Host, PanelIcon, popup_menus, tooltips, visible_windows

SKIPPED = {"signup": "skipped"}
SCREEN_WIDTH = 1280
# After a hide, a click on the icon does nothing for this long (seconds).
QUIET = 0.25


def desktop(**kw):
    return Desktop(screensaver=True, notifications=True, panel=True, **kw)


def opened(page: RealPage) -> int:
    """How often the popover was shown: its usage counter, written as it
    shows."""
    usage = text_of(page.app.support / "usage.json")
    return json.loads(usage)["counts"].get("popover_opened", 0) if usage else 0


def opened_after(page: RealPage, shows: int) -> int:
    """The usage counter once it has counted `shows` shows: the window is
    viewable before the application rewrites usage.json."""
    return wait_until(lambda: (n := opened(page)) >= shows and n,
                      message=f"popover_opened to reach {shows}")


def panel_window(d: Desktop) -> str:
    return d.run(["xdotool", "search", "--onlyvisible", "--class", "xfce4-panel"],
                 check=True).stdout.split()[0]


def hide_by_focus(d: Desktop, page: RealPage) -> None:
    """Gives the focus to the panel (there is no window manager to do it on a
    click): the popover hides."""
    d.run(["xdotool", "windowfocus", "--sync", panel_window(d)], check=True)
    wait_until(lambda: not page.shown(), message="the popover to hide on focus loss")


def test_a_left_click_toggles_the_popover():
    with desktop() as d, RealPage(d, settings=SKIPPED) as page:
        icon = PanelIcon(d, page.app.host)
        icon.left_click()
        wait_until(page.shown, message="the popover after a left click")
        w = page.window()
        assert (w["x"] + w["width"], w["y"]) == (SCREEN_WIDTH, 0), w
        page.find("switch", "Keep awake", checked=False)
        assert opened_after(page, 1) == 1
        # Opened by a click for the first time, the page hears the
        # application's events like after any other first open.
        assert page.app.wl("on", "1h").returncode == 0
        page.find("switch", "Keep awake", checked=True)

        icon.left_click()
        wait_until(lambda: not page.shown(), message="the popover to hide on a second click")
        time.sleep(QUIET)  # wait out the quiet time after that hide
        icon.left_click()
        wait_until(page.shown, message="the popover to show again")
        shows = opened_after(page, 2)
        assert shows == 2

        # The focus goes to another window and the click comes right after
        # (the order a click on the panel makes under a window manager): the
        # popover hides and stays hidden. On a machine too slow to click
        # within the quiet time, the attempt proves nothing and is repeated;
        # a loaded machine may miss several times in a row.
        for attempt in range(10):
            n = icon.calls.count("Activate")
            start = time.time()
            d.run(["xdotool", "windowfocus", "--sync", panel_window(d), "click", "1"], check=True)
            call = icon.calls.wait_for("Activate", n + 1)
            # Answered after the click was handled: a show it made is counted.
            page.app.host.props()
            if call["time"] - start < QUIET:
                wait_until(lambda: not page.shown(), message="the popover to hide")
                assert opened(page) == shows, "a click right after a hide showed the popover again"
                break
            shows = opened(page)
            if page.shown():
                hide_by_focus(d, page)
            time.sleep(QUIET)
            icon.left_click()
            wait_until(page.shown, message="the popover to show for another attempt")
            shows = opened_after(page, shows + 1)
        else:
            raise AssertionError("no click reached the item within 250 ms of the focus change")

        # A second later a click shows it again.
        time.sleep(1)
        icon.left_click()
        wait_until(page.shown, message="the popover a second after the hide")
        assert opened_after(page, shows + 1) == shows + 1
        assert "CRITICAL" not in page.app.stop()


def test_a_right_click_opens_the_menu_and_its_items_act():
    with desktop() as d, RealPage(d, settings=SKIPPED) as page:
        icon = PanelIcon(d, page.app.host)
        # A right click never toggles the popover.
        icon.open_menu()
        icon.close_menu()
        assert icon.calls.count("Activate") == 0
        assert not page.shown() and opened(page) == 0

        icon.choose("Down")  # Open Wakelantern
        wait_until(page.shown, message="the popover from the menu")
        page.find("switch", "Keep awake", checked=False)
        hide_by_focus(d, page)

        icon.choose("Down", "Down")  # Turn On
        wait_until(lambda: page.app.status()["session"], message="a session from the menu")
        assert page.app.status()["totalSeconds"] == 3600
        # Open Wakelantern, Turn Off, Keep Awake ∞, 15 Minutes: the header
        # line between them cannot be clicked, so the keys pass it.
        icon.choose("Down", "Down", "Down", "Down")
        wait_until(lambda: page.app.status()["totalSeconds"] == 900,
                   message="a 15-minute session from the menu")

        icon.choose("End")  # Quit Wakelantern
        assert page.app.proc.wait(timeout=60) == 0, page.app.stderr()
        assert icon.calls.count("Activate") == 0


def test_without_a_watcher_the_icon_sits_in_the_xembed_tray():
    with desktop(sni_watcher=False) as d, RealPage(d, settings=SKIPPED, item=False) as page:
        app = page.app
        pid = app.proc.pid
        embedded = wait_until(lambda: [w for w in visible_windows(d, pid) if w["xembed"]],
                              message="the XEmbed icon in the panel")
        assert len(embedded) == 1
        info = d.run(["xwininfo", "-id", embedded[0]["id"]], check=True).stdout
        field = lambda name: int(re.search(rf"{name}:\s+(-?\d+)", info).group(1))  # noqa: E731
        x = field("Absolute upper-left X") + field("Width") // 2
        y = field("Absolute upper-left Y") + field("Height") // 2

        d.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)
        wait_until(page.shown, message="the popover after a left click on the XEmbed icon")
        page.find("switch", "Keep awake", checked=False)
        assert page.app.wl("on", "1h").returncode == 0
        page.find("switch", "Keep awake", checked=True)
        hide_by_focus(d, page)

        # Its tooltip, on the pointer's way back to it.
        d.run(["xdotool", "mousemove", "640", "400"], check=True)
        d.run(["xdotool", "mousemove", str(x), str(y)], check=True)
        wait_until(lambda: tooltips(d, pid), message="the XEmbed icon's tooltip")

        # A right click opens the application's own menu there.
        d.run(["xdotool", "click", "3"], check=True)
        wait_until(lambda: popup_menus(d, pid), message="the menu on a right click")
        d.run(["xdotool", "key", "Escape"], check=True)
        wait_until(lambda: not popup_menus(d, pid), message="the menu to close")
        assert not page.shown()
        assert not [l for l in app.stderr().splitlines() if "CRITICAL" in l or " WARN " in l]

        # A watcher comes (the panel restarts with one): the item registers
        # and the XEmbed icon goes.
        d.allow_sni_watcher()
        host = Host(d).find_item()
        # The time left as of some moment since the hour began: no later
        # than the status read after it, however fast the steps were.
        tooltip = host.tooltip()
        left = app.status()["remainingSeconds"]
        shown = re.fullmatch(r"Wakelantern: On, (\d:\d\d:\d\d) left", tooltip)
        assert shown and left <= clock_seconds(shown.group(1)) <= 3600, (tooltip, left)
        assert host.image() == "on"
        wait_until(lambda: not [w for w in visible_windows(d, pid) if w["xembed"]],
                   message="the XEmbed icon to go")
        assert len(host.registered()) == 1
        tray_lines = [l for l in app.stderr().splitlines() if "wakelantern_lib::tray" in l]
        assert len(tray_lines) == 1 and "No StatusNotifier watcher" in tray_lines[0], tray_lines
        assert "CRITICAL" not in app.stop()


def test_screenshots_of_the_icon_its_tooltip_its_menu_and_the_popover():
    out = build_dir() / "tray-screenshots"
    out.mkdir(exist_ok=True)
    with desktop() as d, RealPage(d, settings=SKIPPED) as page:
        assert page.app.wl("on", "1h").returncode == 0
        # xfce4-panel 4.18 does not draw the label beside the icon (hosts of
        # the label extension do); the picture shows the "on" image.
        wait_until(lambda: page.app.host.label().startswith("59:"), message="the label")
        icon = PanelIcon(d, page.app.host)
        shots = {"icon": d.screenshot(d.root / "icon.png")}

        x, y = icon.point
        d.run(["xdotool", "mousemove", "640", "400"], check=True)
        d.run(["xdotool", "mousemove", str(x), str(y)], check=True)
        wait_until(lambda: tooltips(d, icon.plugin), message="the tooltip under the icon")
        shots["tooltip"] = d.settled_screenshot(d.root / "tooltip.png")

        icon.open_menu()
        shots["menu"] = d.settled_screenshot(d.root / "menu.png")
        icon.close_menu()

        icon.left_click()
        wait_until(page.shown, message="the popover after a left click")
        page.find("switch", "Keep awake", checked=True)
        page.screenshot(d.root / "popover-window.png")  # once the page's state is drawn
        shots["popover"] = d.screenshot(d.root / "popover.png")
        assert "CRITICAL" not in page.app.stop()

        # Kept for people to look at; published whole, so a reader never
        # sees half a file.
        for name, image in shots.items():
            part = out / f".{name}.{os.getpid()}"
            shutil.copyfile(image, part)
            os.replace(part, out / f"{name}.png")
