"""The Advanced window of the running tray beside the fake server, opened from the popup's settings
button and driven with xdotool: what reaches the settings file and the server on Apply, and that every
other way out stores nothing. Where things sit comes from a scripted run's layout snapshots (a lone
tray, `--probe=15 --audit-dir=A`). The tray's default arguments ask for the beacon, so the file runs
in a private network namespace."""
import json
import os
import unittest

import vytest

vytest.enter_private_network()

CONNECTED = "[fake] connected"
STARTED = "STARTED\t127.0.0.1\t5901\thost\t1\tlaptop"
RELAY = [{"connect": True}, {"print": CONNECTED}, {"send": STARTED}, {"relay": True}]
# The text-size mode's word in the display request, as the request carries it.
BIG_TEXT_MODE = "YmlnLXRleHQtc3R5bGU"
# The running tray's records of the popup opened by a second copy and of its windows reaching the screen.
POPUP_OPEN = "act popup open (second-instance)"
POPUP_EXPOSED = "tray expose exposed=1"
ADVANCED_EXPOSED = "advanced expose exposed=1"
# The bottom of the Advanced window's room: the 1080-pixel screen less the room's edge of 17.
ROOM_BOTTOM = 1080 - 17


def snapshots():
    """The popup's and the Advanced window's layout snapshots from one scripted run."""
    with vytest.Desktop() as desktop, vytest.WindowHome(desktop) as home:
        vytest.lone_tray(home)
        audit = os.path.join(home.path, "audit")
        code, _, err = home.run("--probe=15", "--audit-dir=" + audit, timeout=120)
        if code != 0:
            raise RuntimeError(err[-2000:])
        found = {}
        for name in os.listdir(audit):
            with open(os.path.join(audit, name), encoding="utf-8") as f:
                found[name.split(".")[0]] = json.load(f)
        return found["01-menu-open"], found["03-advanced"]


def centre(item):
    return item["x"] + item["w"] // 2, item["y"] + item["h"] // 2


def switch_of(snapshot, title):
    """The centre of the switch on the card whose title is title."""
    items = snapshot["items"]
    label = [i for i in items if i.get("text") == title][0]
    card = [i for i in items if i["type"] == "VyRow" and label["path"].startswith(i["path"] + "/")][0]
    return centre([i for i in items if i["type"] == "VySwitch" and i["path"].startswith(card["path"] + "/")][0])


def item_of(snapshot, kind, text=None):
    return centre([i for i in snapshot["items"] if i["type"] == kind and (text is None or i.get("text") == text)][0])


class LiveAdvanced:
    """The tray beside a fake server that has said it started, on desktop, with settings stored."""

    def __init__(self, test, desktop, settings=None, machine=None):
        self.test = test
        self.desktop = desktop
        self.home = vytest.FakeServerWindowHome(desktop, {"default": RELAY}, machine)
        if settings:
            self.home.store(settings)
        self.tray = self.home.start()
        if self.tray.wait_stdout(lambda l: l == CONNECTED, timeout=60) is None:
            self.close()
            test.fail("the tray did not get going: %s" % self.tray.err_lines[-20:])
        number, _ = self.home.wait_log(lambda l: " usbnotice watching, " in l, timeout=60)
        if number is None:
            self.close()
            test.fail("the tray's windows did not come: %s" % self.tray.err_lines[-20:])

    def close(self):
        self.tray.stop()
        self.home.__exit__(None, None, None)

    def starts(self):
        return [r["args"] for r in self.home.records("args")]

    def log(self):
        """The running copy's log, not the ones of the copies that open the popup."""
        return [p for p in self.home.logs() if p.endswith("-%d.log" % self.tray.proc.pid)][0]

    def log_length(self):
        return len(self.home.log_lines(self.log()))

    def wait_line(self, text, after):
        """The number of the running copy's first log line from after on that holds text."""
        number, _ = self.home.wait_log(lambda l: text in l, after=after, path=self.log(), timeout=60)
        self.test.assertIsNotNone(number, "no %r in the tray's log: %s" % (text, self.home.log_lines(self.log())[-20:]))
        return number

    def show_popup(self, popup):
        """Opens the popup through a second copy; its window once the tray has put it on the screen.
        The tray's thread takes the second copy's word only after the input before it, so what that
        input did (an Apply's settings, its restart) is done by then."""
        after = self.log_length()
        code, _, err = self.home.run()
        self.test.assertEqual(code, 0, err)
        self.wait_line(POPUP_EXPOSED, self.wait_line(POPUP_OPEN, after))
        find = lambda: [w for w in self.desktop.search("--onlyvisible", "--name", "Halvorne Vare")  # noqa: E731
                        if self.desktop.geometry(w)[2] == popup["width"]]
        windows = self.desktop.wait_window(find)
        self.test.assertTrue(windows, "no popup on the screen")
        return windows[0]

    def open(self, popup):
        """Opens the popup through a second copy and clicks its settings button; the Advanced window's
        (x, y) once it is on the screen."""
        x, y, _, h = self.desktop.geometry(self.show_popup(popup))
        bx, by = item_of(popup, "VySmallBtn")
        after = self.log_length()
        self.click(x + bx, y + h - (popup["height"] - by))
        self.wait_line(ADVANCED_EXPOSED, after)
        found = self.desktop.wait_window(lambda: self.desktop.search("--onlyvisible", "--name", "^Advanced$"))
        self.test.assertTrue(found, "the settings button showed no Advanced window")
        self.window = found[0]
        return self.desktop.geometry(self.window)[:2]

    def wait_hidden(self):
        gone = self.desktop.wait_window(lambda: not self.desktop.search("--onlyvisible", "--name", "^Advanced$"))
        self.test.assertTrue(gone, "the Advanced window stayed")

    # Input reaches the tray in the order it is sent: each step waits only for what its input causes.
    def click(self, x, y):
        self.desktop.tool("xdotool", "mousemove", str(x), str(y), "click", "1")

    def keys(self, *keys):
        self.desktop.tool("xdotool", "key", "--clearmodifiers", *keys)

    def type(self, text):
        self.desktop.tool("xdotool", "type", "--delay", "50", text)


class AdvancedLiveTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.popup, cls.page = snapshots()

    def at(self, origin, point):
        return origin[0] + point[0], origin[1] + point[1]

    def button(self, run, text):
        """Where a footer button is now: the footer keeps to the window's bottom as the page grows."""
        x, y, _, h = run.desktop.geometry(run.window)
        bx, by = item_of(self.page, "VyButton", text)
        return x + bx, y + h - (self.page["height"] - by)

    def test_ways_out_but_apply_store_nothing_and_restart_nothing(self):
        with vytest.Desktop() as desktop:
            run = LiveAdvanced(self, desktop)
            try:
                stored, starts = run.home.settings(), run.starts()
                # The compatibility rows come with the switch, before Apply: the page grows.
                origin = run.open(self.popup)
                before = desktop.geometry(run.window)[3]
                run.click(*self.at(origin, switch_of(self.page, "Debug using external clients")))
                self.assertTrue(desktop.wait_window(lambda: desktop.geometry(run.window)[3] > before),
                                "no compatibility rows came")
                vytest.keep_picture(desktop.grab(), "compatibility-flipped")
                # The page, now past its room, scrolls by the wheel.
                x, y, w, h = desktop.geometry(run.window)
                desktop.tool("xdotool", "mousemove", str(x + w // 2), str(y + h // 2))
                # The card under the pointer lights up first: only a picture past that can show a scroll.
                before = vytest.wait_still(lambda: desktop.grab((x, y, x + w, y + h)), 0.5)
                self.assertIsNotNone(before, "the page never stood still")
                desktop.tool("xdotool", "click", "--repeat", "5", "--delay", "100", "5")
                self.assertIsNotNone(vytest.wait_page_turn(desktop, (x, y, x + w, y + h), before), "no scrolling")
                run.click(*self.button(run, "Cancel"))
                run.wait_hidden()
                # Escape, the caption's close button, and Apply with nothing changed.
                run.open(self.popup)
                run.keys("Escape")
                run.wait_hidden()
                origin = run.open(self.popup)
                run.click(*self.at(origin, item_of(self.page, "Chrome")))
                run.wait_hidden()
                origin = run.open(self.popup)
                run.click(*self.button(run, "Apply"))
                run.wait_hidden()
                run.show_popup(self.popup)
                self.assertEqual(run.home.settings(), stored)
                self.assertEqual(run.starts(), starts)
                self.assertEqual(run.home.sent("STOP"), [], "no restart was asked")
            finally:
                run.close()

    def test_rows_that_come_with_a_switch_grow_the_page_below_its_top(self):
        light = {"registry": {vytest.PERSONALIZE: {"AppsUseLightTheme": 1, "SystemUsesLightTheme": 1}}}
        for name, machine in (("dark", None), ("light", light)):
            with self.subTest(scheme=name), vytest.Desktop() as desktop:
                run = LiveAdvanced(self, desktop, machine=machine)
                try:
                    origin = run.open(self.popup)
                    x, top, width, before = desktop.geometry(run.window)
                    run.click(*self.at(origin, switch_of(self.page, "Debug using external clients")))
                    # The rows under the pointer stay put: the page keeps its top and grows down to the
                    # room's bottom, on the grid, and scrolls for the rest. It is done growing when it
                    # meets the bottom, or has gone wrong when its top moves.
                    grown = desktop.wait_window(lambda: [g for g in [desktop.geometry(run.window)]
                                                         if g[1] != top or g[1] + g[3] > ROOM_BOTTOM - 4])
                    self.assertTrue(grown, "no compatibility rows came")
                    grown = grown[0]
                    self.assertGreater(grown[3], before)
                    self.assertEqual(grown[:3], (x, top, width))
                    self.assertEqual(grown[3] % 4, 0, grown)
                    self.assertLessEqual(top + grown[3], ROOM_BOTTOM, grown)
                    self.assertGreater(top + grown[3], ROOM_BOTTOM - 4, grown)
                finally:
                    run.close()

    def test_apply_stores_the_port_and_the_text_size_mode(self):
        with vytest.Desktop() as desktop:
            # At the largest text size the big-text mode changes the display asked for.
            run = LiveAdvanced(self, desktop, {"display/preset": "4"})
            try:
                starts = len(run.starts())
                # Only the text-size mode: a display request, no restart.
                self.assertIsNotNone(run.home.wait_records(lambda e: [r for r in e if r["event"] == "line"
                                                                      and r["line"].startswith("DISPLAY ")]))
                displays = len(run.home.sent("DISPLAY "))
                origin = run.open(self.popup)
                run.click(*self.at(origin, switch_of(self.page, "Alternate maximum text size display mode")))
                run.click(*self.button(run, "Apply"))
                run.wait_hidden()
                sent = run.home.wait_records(lambda e: [r for r in e if r["event"] == "line"
                                                        and r["line"].startswith("DISPLAY ")][displays:])
                self.assertIsNotNone(sent, (run.home.sent(), run.home.settings()))
                self.assertTrue(run.home.sent("DISPLAY ")[-1].endswith(BIG_TEXT_MODE), run.home.sent("DISPLAY "))
                self.assertEqual(run.home.settings().get("server/altBigText"), "true")
                # A pasted 70000 is refused whole; a typed 08080 is the port 8080, and the server restarts.
                origin = run.open(self.popup)
                self.assertEqual(len(run.starts()), starts)
                field = self.at(origin, item_of(self.page, "TextField"))
                desktop.tool("sh", "-c", "printf 70000 | xclip -selection clipboard >/dev/null 2>&1")
                run.click(*field)
                run.keys("ctrl+a")
                run.keys("ctrl+v")
                vytest.keep_picture(desktop.grab(), "port-pasted")
                run.click(*self.button(run, "Apply"))
                run.wait_hidden()
                # A typed 70000 is refused at its last digit and the field goes back to the port it
                # held: the 7000 typed on the way is no port.
                origin = run.open(self.popup)
                self.assertNotIn("server/port", run.home.settings())
                self.assertEqual(len(run.starts()), starts)
                run.click(*field)
                run.keys("ctrl+a")
                run.type("70000")
                run.click(*self.button(run, "Apply"))
                run.wait_hidden()
                origin = run.open(self.popup)
                self.assertNotIn("server/port", run.home.settings())
                self.assertEqual(len(run.starts()), starts)
                self.assertEqual(run.home.sent("STOP"), [], "no restart was asked")
                run.click(*field)
                run.keys("ctrl+a")
                run.type("08080")
                run.click(*self.button(run, "Apply"))
                run.wait_hidden()
                restarted = run.home.wait_records(lambda e: len([r for r in e if r["event"] == "args"]) > starts)
                self.assertIsNotNone(restarted, run.home.records())
                args = run.starts()[-1]
                self.assertIn("-p", args)
                self.assertEqual(args[args.index("-p") + 1], "8080")
                self.assertEqual(run.home.settings().get("server/port"), "8080")
            finally:
                run.close()

    def test_apply_says_when_the_settings_cannot_be_saved(self):
        with vytest.Desktop() as desktop:
            run = LiveAdvanced(self, desktop)
            try:
                # A folder in the settings file's place: no account, not even root's, can write it.
                if os.path.exists(run.home.settings_file):
                    os.remove(run.home.settings_file)
                os.makedirs(run.home.settings_file)
                origin = run.open(self.popup)
                run.click(*self.at(origin, switch_of(self.page, "Alternate maximum text size display mode")))
                run.click(*self.button(run, "Apply"))
                run.wait_hidden()
                log = run.log()
                _, line = run.home.wait_log(lambda l: "the settings could not be saved to " in l, path=log)
                self.assertIsNotNone(line, run.home.log_lines(log)[-20:])
                self.assertEqual(len([l for l in run.home.log_lines(log) if "could not be saved" in l]), 1)
            finally:
                run.close()

    def test_the_login_switch_follows_the_system_while_open(self):
        with vytest.Desktop() as desktop:
            run = LiveAdvanced(self, desktop)
            try:
                run.open(self.popup)
                sx, sy = switch_of(self.page, "Launch Halvorne Vare at sign in")

                def switch_on():
                    x, y, _, _ = desktop.geometry(run.window)
                    box = desktop.grab((x + sx - 16, y + sy - 6, x + sx + 16, y + sy + 6)).convert("RGB")
                    return sum(1 for r, g, b in box.getdata() if b > r + 60) > 50

                def height():
                    return desktop.geometry(run.window)[3]

                # The window is on the screen before its first frame shows the switch.
                self.assertTrue(desktop.wait_window(switch_on), "the first start registers the login item")
                before = height()
                # Disabled in the system's startup list: the way to the system's settings shows.
                run.home.set_registry_value(vytest.APPROVAL_KEY, vytest.LOGIN_ITEM, [3] + [0] * 11)
                self.assertTrue(desktop.wait_window(lambda: height() > before), "no Open Settings row")
                vytest.keep_picture(vytest.wait_still(desktop.grab, 0.5) or desktop.grab(), "login-needs-approval")
                # Removed from the Run key: the switch goes off.
                run.home.edit_machine(lambda m: m["registry"][vytest.RUN_KEY].pop(vytest.LOGIN_ITEM))
                self.assertTrue(desktop.wait_window(lambda: not switch_on()), "the switch stayed on")
                vytest.keep_picture(desktop.grab(), "login-removed")
            finally:
                run.close()


if __name__ == "__main__":
    unittest.main()
