"""The popover's panels in the real application: the real page in its real
WebKit window, clicked and typed into with real X input (harness.real_page);
the settings and the hot-key recorder against the real screen saver, login
manager and global key grab, the update banner against a loopback release
server and a scratch copy of the program, the sign-up form against a loopback
usage service. Pictures of each panel go to the build folder."""

import json
import re

import pytest

from harness import Desktop, build_dir, replaced_text, wait_until
from harness.real_page import RealPage
from harness.releases import (FILES, PACKAGE, ReleaseServer, UsageService, built, make_kit,
                              scratch_copy)

SKIPPED = {"signup": "skipped"}
SENTENCE = "Could not install the update. Check your connection and try again."
INTRO = ("Get product updates and help from Marrowby. Optional. We email you only about "
         "Wakelantern and you can unsubscribe anytime.")
CONSENT = "Email me product updates and help about Wakelantern."


def desktop():
    return Desktop(screensaver=True, notifications=True, panel=True)


def shot(page: RealPage, name: str):
    """A picture of the popover once two captures in a row agree: a window
    just resized for a panel is painted a moment later. A blinking caret may
    keep them apart; then the last one is kept."""
    out = build_dir() / "panel-screenshots"
    out.mkdir(exist_ok=True)

    def pixels():
        return page.d.run(["import", "-window", page.window()["id"], "rgb:-"], text=False,
                          check=True).stdout
    last = pixels()
    for _ in range(20):
        now = pixels()
        if now == last:
            break
        last = now
    return page.screenshot(out / f"{name}.png")


def saver_events(d: Desktop) -> list[str]:
    """The screen saver's own account of our inhibitor, in order."""
    return re.findall(r'\b(inhibited|uninhibited) by "app\.marrowby\.wakelantern" \(',
                      d.screensaver_log())


def our_locks(d: Desktop) -> list[str]:
    return sorted(i.what for i in d.inhibitors() if i.who == "Wakelantern")


def open_settings(page: RealPage):
    page.click("button", "Settings ›")
    page.find("button", "Settings ⌄", expanded=True)


def test_keep_display_awake_turned_off_lets_the_screen_saver_go():
    with desktop() as d, RealPage(d, settings=SKIPPED) as page:
        page.open()
        page.click("button", "1 hour")
        page.find("switch", "Keep awake", checked=True)
        wait_until(lambda: saver_events(d) == ["inhibited"], message="the screen saver's lock")
        assert our_locks(d) == ["idle", "sleep"]

        open_settings(page)
        rows = ["Keep awake", "Keep display awake", "Stop on battery", "Turn on at app launch",
                "Notify when time is up", "Start at login", "Install updates automatically",
                "Share anonymous usage counts"]
        # The panel's rows may reach the page's accessibility tree a frame
        # after its trigger says it is open.
        wait_until(lambda: [e["name"] for e in page.snapshot().all("switch")] == rows,
                   message="the settings' switches")
        page.find("switch", "Keep display awake", checked=True)
        shot(page, "settings-open")

        page.click("switch", "Keep display awake")
        page.find("switch", "Keep display awake", checked=False)
        wait_until(lambda: saver_events(d) == ["inhibited", "uninhibited"],
                   message="the screen saver's lock to go")
        assert page.app.settings()["keepDisplayAwake"] is False
        # Only the display's lock went: the session and the login manager's
        # locks stay. (The keep-awake handle was replaced, its new locks taken
        # before the old ones were let go; the login manager forgets those in
        # its own time.)
        assert page.app.status()["session"] is True
        wait_until(lambda: our_locks(d) == ["idle", "sleep"],
                   message="the old handle's locks to go")

        # And back on, still during the session.
        page.click("switch", "Keep display awake")
        page.find("switch", "Keep display awake", checked=True)
        wait_until(lambda: saver_events(d) == ["inhibited", "uninhibited", "inhibited"],
                   message="the screen saver's lock again")
        assert page.app.settings()["keepDisplayAwake"] is True
        assert "CRITICAL" not in page.app.stop()


def test_a_recorded_hot_key_is_stored_and_toggles_keeping_awake():
    with desktop() as d, RealPage(d, settings=SKIPPED) as page:
        page.open()
        open_settings(page)
        page.click("button", "Hotkey Ctrl+Alt+C")
        page.find("button", "Press a shortcut", text="Press keys…")
        shot(page, "recorder-recording")
        # Modifiers held show as the start of a shortcut.
        page.focus()
        d.run(["xdotool", "keydown", "ctrl", "keydown", "alt"], check=True)
        try:
            page.find("button", "Press a shortcut", text="Ctrl+Alt+…")
            shot(page, "recorder-partial")
            d.run(["xdotool", "key", "k"], check=True)
        finally:
            d.run(["xdotool", "keyup", "alt", "keyup", "ctrl"], check=True)
        page.find("button", "Hotkey Ctrl+Alt+K", text="Ctrl+Alt+K")
        wait_until(lambda: page.app.settings()["hotkey"] == "Ctrl+Alt+K",
                   message="the hot key in settings.json")
        assert page.snapshot().find("button", "Press a shortcut") is None

        # The desktop now hands Ctrl+Alt+K to the program: it toggles. The key
        # grab takes the focus from the popover while the keys are down,
        # which may hide it; shown again, it too has the new state.
        for on in (True, False):
            page.key("ctrl+alt+k")
            wait_until(lambda: page.app.status()["active"] is on,
                       message=f"the hot key to turn {'on' if on else 'off'}")

            def switch_shows_it():
                if not page.shown():
                    page.open()
                return page.snapshot().find("switch", "Keep awake", checked=on)
            wait_until(switch_shows_it, timeout=60, message="the page to show it")
        usage = json.loads(replaced_text(page.app.support / "usage.json"))
        assert usage["counts"]["hotkey"] == 2
        assert "CRITICAL" not in page.app.stop()


@pytest.fixture(scope="module")
def kit(tmp_path_factory):
    """Test authorities, release keys and the package of the build's files."""
    return make_kit(tmp_path_factory.mktemp("kit"))


def test_an_offered_update_is_shown_installed_and_restarts_the_program(kit):
    with desktop() as d:
        server = ReleaseServer(kit["ca"])
        program = scratch_copy(d.root / "app")
        # The first download stops half-way and stays stalled until the
        # program gives up on it.
        server.publish(kit, mode="stall-half")
        try:
            with RealPage(d, settings=SKIPPED, env=server.updater_env(kit),
                          program=str(program)) as page:
                page.open()
                page.find("region", "Update")
                page.wait_text("Wakelantern 0.4.0 is available")
                page.find("button", "What’s new", expanded=False)
                page.find("button", "Later")
                shot(page, "banner-available")
                page.click("button", "What’s new")
                page.find("button", "What’s new", expanded=True)
                page.wait_text("Faster start-up.")
                shot(page, "banner-notes")

                page.click("button", "Update")
                shown = page.wait_for(
                    lambda s: (b := s.find("progressbar", "Download progress"))
                    and int(b["value"]) >= 40 and s, "the download half-way")
                assert re.search(r"Downloading… (\d+)%", shown.text).group(1) == \
                    shown.find("progressbar")["value"]
                # No second installation can be started meanwhile.
                assert shown.find("button", "Later") is None
                assert shown.find("button", "Update") is None
                shot(page, "banner-downloading")

                page.find("alert", SENTENCE)
                page.find("button", "Retry")
                assert page.snapshot().find("progressbar") is None
                shot(page, "banner-error")

                server.modes[PACKAGE] = "whole"
                token = page.app.token()
                page.click("button", "Retry")
                page.app.wait_restarted(token)
                assert {name: (program.parent / name).read_bytes() for name in FILES} == built()
                assert server.counts[PACKAGE] == 2
                page.app.stop()
        finally:
            server.close()


def test_a_downloaded_update_restarts_from_the_banner(kit):
    with desktop() as d:
        server = ReleaseServer(kit["ca"])
        program = scratch_copy(d.root / "app")
        server.publish(kit, notes=None)
        try:
            with RealPage(d, settings={**SKIPPED, "installUpdates": True},
                          env=server.updater_env(kit), program=str(program)) as page:
                page.open()
                page.wait_text("Wakelantern 0.4.0 is ready")
                # Without notes "What’s new" opens the product's page instead
                # of unfolding anything.
                page.find("button", "What’s new", expanded=None)
                shot(page, "banner-ready")
                assert server.counts[PACKAGE] == 1
                token = page.app.token()
                page.click("button", "Restart to Update")
                page.app.wait_restarted(token)
                assert {name: (program.parent / name).read_bytes() for name in FILES} == built()
                page.app.stop()
        finally:
            server.close()


def test_the_sign_up_form_posts_what_was_typed_and_the_invitation_goes(kit):
    service = UsageService(kit["ca"])
    try:
        with desktop() as d, RealPage(d, env=service.env()) as page:
            page.open()
            page.find("form", "Product emails")
            page.wait_text(re.escape(INTRO))

            # The untouched form: every field's message, the focus on the first.
            page.click("button", "Sign up")
            page.find("alert", "Enter your name.")
            page.find("alert", "Enter a valid email address.")
            page.find("alert", "Tick the box to sign up.")
            page.find("textbox", "Name", focused=True)
            shot(page, "signup-errors")

            # Each field's message follows that field alone as it changes.
            page.type("textbox", "Name", "  Ada Lovelace ")
            page.find("textbox", "Name", value="  Ada Lovelace ")
            page.wait_for(lambda s: not s.find("alert", "Enter your name.") and s,
                          "the name's message to go")
            page.type("textbox", "Email", "ada@example")
            page.find("textbox", "Email", value="ada@example")
            page.find("alert", "Enter a valid email address.")
            page.type("textbox", "Email", ".com")
            page.find("textbox", "Email", value="ada@example.com")
            page.wait_for(lambda s: not s.find("alert", "Enter a valid email address.") and s,
                          "the address's message to go")
            page.find("alert", "Tick the box to sign up.")
            page.click("checkbox", CONSENT)
            page.find("checkbox", CONSENT, checked=True)
            page.wait_for(lambda s: not s.all("alert") and s, "no message left")

            # A service that refuses: the form stays, with the shell's text.
            service.status = 503
            page.click("button", "Sign up")
            page.find("alert", "Could not sign up. Check your connection and try again.")
            assert page.app.status()["settings"]["signup"] == "ask"
            shot(page, "signup-refused")

            service.status = 204
            page.click("button", "Sign up")
            page.wait_for(lambda s: not s.find("form", "Product emails") and s,
                          "the invitation to go")
            assert page.app.settings()["signup"] == "done"
            sent = service.posts("/v1/signup")
            body = ('{"app":"wakelantern","name":"Ada Lovelace","email":"ada@example.com",'
                    f'"consent_text":{json.dumps(INTRO + " " + CONSENT)},'
                    '"app_version":"0.3.0"}').encode()
            assert [(r["body"], r["user_agent"], r["content_type"]) for r in sent] == \
                [(body, "Wakelantern/0.3.0", "application/json")] * 2

            open_settings(page)
            page.wait_text("Product emails: signed up")
            page.find("button", "Change…")
            assert "CRITICAL" not in page.app.stop()
    finally:
        service.close()
