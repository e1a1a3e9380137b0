"""The tray icon and its menu in front of a real tray host (xfce4-panel),
observed over D-Bus the way hosts see them. The real application's icon,
clicked where the panel draws it, is in test_tray_icon.py."""

import json
import queue
import subprocess
import threading
import time

import pytest

from harness import Desktop, binary, wait_until
from harness.tray_host import (SEP, WATCHER, Host, RegisteredHost, menu,
                               set_xembed_tray_colours, visible_windows)

SUPPORT = "support@marrowby.app"

# -- statuses ----------------------------------------------------------------


def status(session=None, commands=(), update=None, install_updates=False):
    """A compact Status line. `session` is None, "forever" or the remaining
    seconds of a timed session; `commands` are (id, name, elapsed) triples;
    `update` is None or a dict of UpdateStatus members besides the version."""
    timed = isinstance(session, int)
    s = {
        "active": session is not None or bool(commands),
        "session": session is not None,
        "forever": session == "forever",
        "remainingSeconds": session if timed else None,
        "totalSeconds": 3600 if timed else None,
        "endsAt": 1_700_000_000 if timed else None,
        "commands": [{"id": i, "name": n, "cwd": "~", "pid": 100 + i, "startedAt": 1_700_000_000,
                      "elapsedSeconds": e} for i, n, e in commands],
        "startAtLogin": False,
        "settings": {"installUpdates": install_updates},
        "update": None,
    }
    if update is not None:
        s["update"] = {"version": "0.4.0", "dismissed": False, "ready": False,
                       "installing": False, **update}
    return json.dumps(s, separators=(",", ":"), ensure_ascii=False)


OFF = status()

# -- the probe ---------------------------------------------------------------


class Probe:
    """tray_probe in a desktop: feeds statuses, sends clicks, and reads the
    actions it prints (stdout) and its writes to the icon (stderr)."""

    def __init__(self, d: Desktop, env=None, unset=()):
        self.p = d.spawn([binary("tray_probe")], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True, env=env, unset=unset)
        self.lines = queue.Queue()
        self.err = []
        self._seq = 0
        threading.Thread(target=self._pump, args=(self.p.stdout, self.lines.put),
                         daemon=True).start()
        threading.Thread(target=self._pump, args=(self.p.stderr, self.err.append),
                         daemon=True).start()
        first = self.next_line()
        assert first == "built", first + "".join(self.err)
        wait_until(lambda: "probe: built" in self.err, message="the probe's stderr")

    @staticmethod
    def _pump(stream, put):
        for line in stream:
            put(line.rstrip("\n"))

    def next_line(self, timeout=30):
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("the probe printed nothing for %s s; stderr:\n%s"
                                 % (timeout, "\n".join(self.err)))

    def send(self, line):
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()

    def until(self, last):
        """The lines printed before `last` (which is consumed)."""
        seen = []
        while (line := self.next_line()) != last:
            seen.append(line)
        return seen

    def feed(self, line, seq=None):
        if seq is None:
            self._seq += 1
            seq = self._seq
            self.send(line)
        else:
            self.send(f"seq {seq} {line}")
        assert self.until(f"applied {seq}") == []
        wait_until(lambda: f"probe: applied {seq}" in self.err, message="the probe's stderr")

    def click(self, menu_id):
        """tray::on_menu(menu_id); returns the actions it printed."""
        self.send(f"click {menu_id}")
        return self.until(f"clicked {menu_id}")

    def close(self):
        self.p.stdin.close()
        assert self.p.wait(timeout=30) == 0, "\n".join(self.err)
        problems = [l for l in self.err if "CRITICAL" in l or "-WARNING" in l]
        assert not problems, "\n".join(problems)


@pytest.fixture
def panel():
    with Desktop(panel=True, notifications=True) as d:
        yield d


def start(d, **kw):
    probe = Probe(d, **kw)
    return probe, Host(d).find_item()


# -- tests -------------------------------------------------------------------


def test_item_registers_with_the_host_and_shows_its_images(panel):
    probe, host = start(panel)
    p = host.props()
    assert {k: p[k] for k in ("Id", "Title", "Status", "Category", "ItemIsMenu", "IconName")} == {
        "Id": "wakelantern", "Title": "Wakelantern", "Status": "Active",
        "Category": "ApplicationStatus", "ItemIsMenu": False, "IconName": ""}
    assert p["Menu"].startswith("/")
    # Built with the start-up status: its tooltip, no text beside the icon
    # yet, the "off" image, from the program's own pixels.
    assert (host.tooltip(), host.label(), host.image()) == ("Wakelantern: Off", "", "off")

    probe.feed(status(session=3599))
    assert (host.tooltip(), host.label(), host.image()) == \
        ("Wakelantern: On, 0:59:59 left", "59:59", "on")
    probe.feed(OFF)
    assert (host.tooltip(), host.label(), host.image()) == ("Wakelantern: Off", "", "off")
    assert len(host.registered()) == 1
    probe.close()


def test_left_click_toggles_the_popover_and_other_clicks_do_not(panel):
    probe, host = start(panel)
    # The probe has no popover window: each left click asks to show it.
    for _ in range(2):
        host.item_call("Activate", args=(12, 15))
        assert probe.next_line() == "show_popover"
    host.item_call("SecondaryActivate", args=(12, 15))
    host.item_call("Scroll", "(is)", (1, "vertical"))
    assert probe.click("nothing") == [], "only a left click toggles the popover"

    # A host that does not read the menu asks the item to show it.
    assert not [w for w in visible_windows(panel, probe.p.pid) if w["type"].endswith("POPUP_MENU")]
    host.item_call("ContextMenu", args=(400, 100))
    wait_until(lambda: [w for w in visible_windows(panel, probe.p.pid)
                        if w["type"].endswith("POPUP_MENU")], message="the menu at the pointer")
    panel.run(["xdotool", "key", "Escape"], check=True)
    wait_until(lambda: not visible_windows(panel, probe.p.pid), message="the menu to close")
    assert probe.click("nothing") == []
    probe.close()


def test_the_item_is_back_after_the_panel_restarts(panel):
    probe, host = start(panel)
    probe.feed(status(session=3599))
    panel.stop_panel()
    wait_until(lambda: probe.err and any("No StatusNotifier watcher" in l for l in probe.err),
               message="the item to notice")
    panel.restart_panel()
    host = Host(panel).find_item()
    assert (host.tooltip(), host.label(), host.image()) == \
        ("Wakelantern: On, 0:59:59 left", "59:59", "on")
    # The XEmbed icon that stood in meanwhile is gone again.
    wait_until(lambda: not [w for w in visible_windows(panel, probe.p.pid) if w["xembed"]],
               message="no XEmbed icon beside the item")
    probe.feed(status(session=3598))
    assert host.label() == "59:58"
    probe.close()


def test_the_xembed_icon_hears_the_trays_colours_change_without_a_leak():
    # GTK's status icon keeps a copy of the tray's error, warning and
    # success colours each time they change, and never frees one: under the
    # leak checker of a sanitizer build the probe would fail at its close.
    with Desktop(panel=True, sni_watcher=False) as d:
        probe = Probe(d)
        wait_until(lambda: [w for w in visible_windows(d, probe.p.pid) if w["xembed"]],
                   message="the XEmbed icon in the panel")
        for n in range(3):
            set_xembed_tray_colours(d, [n * 4096 + i for i in range(12)])
            # Heard along with the X events that came before it.
            probe.feed(status(session=3599 - n))
        probe.close()


def test_an_item_that_starts_before_the_panel_registers_when_it_comes(panel):
    panel.stop_panel()
    probe = Probe(panel)
    wait_until(lambda: any("No StatusNotifier watcher" in l for l in probe.err),
               message="the item to find no watcher")
    probe.feed(status(session="forever"))
    panel.start_panel()
    host = Host(panel).find_item()
    assert (host.tooltip(), host.label(), host.image()) == \
        ("Wakelantern: On, no time limit", "∞", "on")
    assert host.menu() == menu("Turn Off", extend=False, header="On, no time limit")
    probe.close()


def xembed_icons(d, probe):
    return [w for w in visible_windows(d, probe.p.pid) if w["xembed"]]


def test_the_xembed_icon_stays_until_the_watcher_has_a_host():
    # xfce4-panel shows the stand-in's items but never registers as its host.
    with Desktop(panel=True, stand_in_watcher=()) as d:
        probe, host = start(d)  # registered all the same, for a host to come
        assert host.watcher_property("IsStatusNotifierHostRegistered") is False
        wait_until(lambda: xembed_icons(d, probe), message="the XEmbed icon beside the item")
        probe.feed(status(session=3599))
        assert xembed_icons(d, probe)

        for _ in range(2):
            tray_host = RegisteredHost(d)
            wait_until(lambda: not xembed_icons(d, probe),
                       message="the XEmbed icon to go once a host registers")
            tray_host.close()
            wait_until(lambda: xembed_icons(d, probe),
                       message="the XEmbed icon back once the host went")
        probe.feed(status(session=3598))
        assert len(host.registered()) == 1
        assert (host.tooltip(), host.label()) == ("Wakelantern: On, 0:59:58 left", "59:58")
        said = [l for l in probe.err if "XEmbed" in l]
        assert len(said) == 3 and all("No tray host" in l for l in said), said
        probe.close()


def test_a_watcher_that_cannot_say_whether_it_has_a_host_counts_as_having_one():
    with Desktop(panel=True, stand_in_watcher=["--no-host-property"]) as d:
        probe, host = start(d)
        probe.feed(OFF)  # anything the item said before it registered is read by now
        assert not xembed_icons(d, probe)
        assert not [l for l in probe.err if "XEmbed" in l]
        probe.close()


def stand_in(host, method):
    """Calls a method of the stand-in watcher's own (harness/sni_watcher.py)."""
    return host.call(WATCHER, "/StatusNotifierWatcher", "wakelantern.test.StandIn", method)[0]


def test_a_watcher_that_keeps_its_answer_keeps_no_icon_waiting():
    with Desktop(panel=True, stand_in_watcher=["--hold-host-answers"]) as d:
        probe = Probe(d)
        built = time.monotonic()
        host = Host(d).find_item()
        # The item waits 2 s for the watcher's answer; a wait for the bus's own
        # time-out (25 s) would come far later.
        assert time.monotonic() - built < 15, "registered only after the bus's time-out"
        item = host.owner()
        waiting = lambda: [asker for asker in stand_in(host, "HostQuestions")  # noqa: E731
                           if asker == item]
        assert len(waiting()) == 1
        assert not xembed_icons(d, probe)  # the silence counted as a host

        # The answer comes late and says there is no host: it counts.
        stand_in(host, "AnswerHostQuestions")
        wait_until(lambda: xembed_icons(d, probe), message="the XEmbed icon after the late answer")

        # A host comes; the watcher keeps the answer again, and its silence
        # again counts as a host.
        tray_host = RegisteredHost(d)
        wait_until(lambda: len(waiting()) == 1, message="the item to ask again")
        wait_until(lambda: not xembed_icons(d, probe), timeout=20,
                   message="the XEmbed icon to go while the watcher keeps its answer")

        # The host goes and comes back. The answers come newest first: those
        # to the older questions ("no host", then "a host") change nothing.
        tray_host.close()
        wait_until(lambda: len(waiting()) == 2, message="the question after the host went")
        tray_host = RegisteredHost(d)
        wait_until(lambda: len(waiting()) == 3, message="the question after the host came")
        stand_in(host, "AnswerHostQuestions")
        # The item has handled the answers once it answers a call that came
        # after them; its stderr has been read up to them once a status fed
        # after that call is applied.
        host.props()
        probe.feed(OFF)
        said = [l for l in probe.err if "XEmbed" in l]
        assert len(said) == 1 and "No tray host" in said[0], said
        assert not xembed_icons(d, probe)
        assert len(host.registered()) == 1
        tray_host.close()
        probe.close()


LAYOUTS = [
    # what, status, menu, label, tooltip
    ("off, nothing held", OFF, menu("Turn On", extend=False), "", "Wakelantern: Off"),
    ("a timed session", status(session=3599),
     menu("Turn Off", extend=True, header="On, 0:59:59 left"), "59:59",
     "Wakelantern: On, 0:59:59 left"),
    ("a long timed session", status(session=30000),
     menu("Turn Off", extend=True, header="On, 8:20:00 left"), "8:20:00",
     "Wakelantern: On, 8:20:00 left"),
    ("no time limit", status(session="forever"),
     menu("Turn Off", extend=False, header="On, no time limit"), "∞",
     "Wakelantern: On, no time limit"),
    # Hosts read one underscore as a mnemonic mark: two show one.
    ("two held commands, no session", status(commands=[(1, "make", 65), (2, "build_all", 7)]),
     menu("Turn Off…", extend=False, running=["make    1:05", "build__all    0:07"]), "▶ 1:05",
     "Wakelantern: Awake while 2 commands run"),
    ("a session and a held command", status(session=4000, commands=[(5, "npm test", 3600)]),
     menu("Turn Off…", extend=True, running=["npm test    1:00:00"], header="On, 1:06:40 left"),
     "1:06:40", "Wakelantern: On, 1:06:40 left"),
    ("one held command", status(commands=[(3, "cargo", 9)]),
     menu("Turn Off…", extend=False, running=["cargo    0:09"]), "▶ 0:09",
     "Wakelantern: Awake while 1 command runs"),
    ("an update found", status(update={}),
     menu("Turn On", extend=False, update=("Update to 0.4.0…", True)), "", "Wakelantern: Off"),
    ("an update installing", status(update={"ready": True, "installing": True},
                                    install_updates=True),
     menu("Turn On", extend=False, update=("Updating to 0.4.0…", False)), "",
     "Wakelantern: Off"),
    ("an update downloaded, installs on", status(update={"ready": True}, install_updates=True),
     menu("Turn On", extend=False, update=("Restart to Update (0.4.0)", True)), "",
     "Wakelantern: Off"),
]


def test_menu_label_and_tooltip_follow_the_status(panel):
    probe, host = start(panel)
    assert host.menu() == LAYOUTS[0][2], "the menu built at start"
    for what, line, rows, label, tooltip in LAYOUTS[1:] + LAYOUTS[:1]:
        probe.feed(line)
        assert host.menu() == rows, what
        assert (host.label(), host.tooltip()) == (label, tooltip), what
    probe.close()


def test_clocks_are_rewritten_in_place_and_structure_changes_rebuild(panel):
    probe, host = start(panel)
    probe.feed(status(session=3599, commands=[(1, "make", 10)]))
    revision, rows = host.layout()
    ids = [r[2] for r in rows if r != SEP]

    probe.feed(status(session=3598, commands=[(1, "make", 11)]))
    revision2, rows2 = host.layout()
    assert revision2 == revision, "a new clock is not a new menu"
    assert [r[2] for r in rows2 if r != SEP] == ids
    labels = [r[0] for r in rows2 if r != SEP]
    assert "make    0:11" in labels and "On, 0:59:58 left" in labels
    assert (host.tooltip(), host.label()) == ("Wakelantern: On, 0:59:58 left", "59:58")

    changes = [
        ("a second command", status(session=3597, commands=[(1, "make", 12), (2, "test", 0)])),
        ("the session without limit", status(session="forever",
                                             commands=[(1, "make", 13), (2, "test", 1)])),
        ("an update found", status(session="forever", commands=[(1, "make", 14), (2, "test", 2)],
                                   update={})),
        ("the update installing", status(session="forever",
                                         commands=[(1, "make", 15), (2, "test", 3)],
                                         update={"installing": True})),
        ("the first command ended", status(session="forever", commands=[(2, "test", 4)],
                                           update={"installing": True})),
        ("all off", OFF),
    ]
    for what, line in changes:
        probe.feed(line)
        new_revision, _ = host.layout()
        assert new_revision != revision, what
        revision = new_revision
    probe.close()


def test_hosts_hear_of_label_tooltip_and_image_only_when_they_change(panel):
    probe, host = start(panel)
    signals = host.signals()
    label = lambda text: ("XAyatanaNewLabel", (text, ""))  # noqa: E731
    tooltip, image = ("NewToolTip", ()), ("NewIcon", ())
    steps = [
        ("the first update: built that way already", OFF, []),
        ("nothing changed", OFF, []),
        ("turned on", status(session=3600), [label("1:00:00"), tooltip, image]),
        ("a second later", status(session=3599), [label("59:59"), tooltip]),
        ("the same second again", status(session=3599), []),
        ("an update found: only the menu changes", status(session=3599, update={}), []),
        ("a command joins, still active", status(session=3599, commands=[(1, "make", 0)]), []),
        ("its clock moves: the label stays", status(session=3599, commands=[(1, "make", 1)]), []),
        ("the session ends, the command runs on", status(commands=[(1, "make", 2)]),
         [label("▶ 0:02"), ("NewToolTip", ())]),
        ("turned off", OFF, [label(""), tooltip, image]),
    ]
    for what, line, expected in steps:
        probe.feed(line)
        assert signals.take() == expected, what
    assert host.image() == "off"
    probe.close()


def test_an_older_snapshot_never_replaces_a_newer_one(panel):
    probe, host = start(panel)
    probe.feed(status(session=600), seq=5)
    probe.feed(status(session=601), seq=4)
    assert host.label() == "10:00"
    assert "On, 0:10:00 left" in [r[0] for r in host.menu() if r != SEP]
    probe.feed(status(session=599), seq=5)  # the same stamp is not older
    assert host.label() == "9:59"
    probe.feed(OFF, seq=6)
    assert host.menu() == LAYOUTS[0][2]
    probe.close()


def test_menu_items_reach_their_actions(panel):
    probe, host = start(panel)
    probe.feed(status(session=3599, update={}))
    clicks = [
        ("Open Wakelantern", ["show_popover"]),
        ("Turn Off", ["toggle_or_confirm"]),
        ("Keep Awake ∞", ["dispatch on forever"]),
        ("15 Minutes", ["dispatch on 900"]),
        ("30 Minutes", ["dispatch on 1800"]),
        ("1 Hour", ["dispatch on 3600"]),
        ("2 Hours", ["dispatch on 7200"]),
        ("4 Hours", ["dispatch on 14400"]),
        ("8 Hours", ["dispatch on 28800"]),
        ("Add 15 Minutes", ["dispatch extend 900"]),
        # Not downloaded yet: the popover shows the download.
        ("Update to 0.4.0…", ["show_popover", "install_update"]),
        ("Quit Wakelantern", ["quit"]),
    ]
    for label, actions in clicks:
        host.activate(label)
        got = [probe.next_line() for _ in actions]
        assert got == actions, label

    probe.feed(status(update={"ready": True}, install_updates=True))
    host.activate("Restart to Update (0.4.0)")
    assert probe.next_line() == "install_update"

    # Disabled lines do nothing; events reach the menu in order, so anything
    # they did would come before the popover.
    probe.feed(status(commands=[(1, "make", 5)], update={"installing": True}))
    for label in ("Add 15 Minutes", "Updating to 0.4.0…", "make    0:05", "Awake while running:"):
        host.activate(label)
    host.activate("Open Wakelantern")
    assert probe.next_line() == "show_popover"
    assert probe.click("nothing") == []
    probe.close()


def test_menu_ids_and_failed_requests(panel):
    probe, _ = start(panel)
    probe.feed(status(session=60))
    cases = [
        ("on-0600", ["dispatch on 600"]),
        ("on-+60", ["dispatch on 60"]),
        ("on-4294967295", ["dispatch on 4294967295"]),
        ("on-", []), ("on-+", []), ("on--5", []), ("on-4294967296", []), ("on-1h", []),
        ("extend-900", ["dispatch extend 900"]),
        ("on-forever", ["dispatch on forever"]),
        ("toggle", ["toggle_or_confirm"]),
        ("open", ["show_popover"]),
        ("quit", ["quit"]),
        ("extend-60", []), ("Quit", []), ("", []),
    ]
    for menu_id, actions in cases:
        assert probe.click(menu_id) == actions, menu_id

    probe.send("fail Could not start: the machine runs on battery.")
    assert probe.next_line() == "failing"
    assert probe.click("on-900") == [
        "dispatch on 900", "notify Wakelantern\tCould not start: the machine runs on battery."]
    got = wait_until(lambda: [n for n in panel.notifications() if n["summary"] == "Wakelantern"],
                     message="the failure as a notification")
    assert got[0]["body"] == "Could not start: the machine runs on battery."

    probe.send("confirm-off")
    assert probe.until("confirmed") == ["show_popover", "emit_confirm_off"]

    # An update that is already downloaded installs without the popover.
    probe.feed(status(update={"ready": True}))
    assert probe.click("update") == ["install_update"]
    probe.close()


def test_support_link_opens_mail_or_says_where_to_write(panel):
    uri = f"mailto:{SUPPORT}?subject=Wakelantern%200.3.0"
    probe, host = start(panel)
    host.activate("Contact Support…")
    assert probe.next_line() == f"open {uri}"
    title, _, body = probe.next_line().partition("\t")
    assert title == "notify Contact Support"
    prefix = f"Write to {SUPPORT} ("
    assert body.startswith(prefix) and body.endswith(").") and body[len(prefix):-2], body
    got = wait_until(lambda: [n for n in panel.notifications()
                              if n["summary"] == "Contact Support"],
                     message="the support notification")
    assert got[0]["body"] == body
    probe.close()

    seen = panel.default_handler("mailto")
    probe, host = start(panel)
    assert probe.click("support") == [f"open {uri}"]
    wait_until(lambda: seen.exists() and seen.read_text(), message="the mail handler to run")
    assert seen.read_text() == uri
    probe.close()


def test_a_burst_of_statuses_ends_on_the_last_one(panel):
    # Statuses are handed over from the probe's reader thread while clicks run
    # on the UI thread; the thread sanitizer build watches the hand-over.
    probe, host = start(panel)
    for n in range(200):
        probe.send(status(session=3600 - n, commands=[(1, "make", n)] if n % 50 < 25 else []))
        if n % 20 == 0:
            probe.send("click nothing")
    wait_until(lambda: host.label() == "56:41", message="the last status")
    assert host.menu() == menu("Turn Off", extend=True, header="On, 0:56:41 left")
    probe.close()
