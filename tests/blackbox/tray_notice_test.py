"""The notices and the debug window of the real tray on a private X server: the stage shoots every
dialog under both skins (pictures kept with references, snapshots read back); a port held by a real
listener is freed from the dialog and the server starts again; the debug window is opened from the
popup's brand mark over the fake server's display events. The tray's default server arguments ask
for the beacon and the conflict is on the fixed port 5901, so the file runs in a private network
namespace."""
import json
import os
import subprocess
import sys
import time
import unittest

import vytest

vytest.enter_private_network()

DIALOGS = {
    "port-taken-by-an-app": ("portconflict", ["Another app prevented Halvorne Vare from starting",
                                              "Force quit other app", "Not now"]),
    "port-taken-by-another-user": ("portconflict", ["Another app prevented Halvorne Vare from starting",
                                                    "Force quit other app", "Not now"]),
    "two-copies-of-the-app": ("portconflict", ["There are two copies of Halvorne Vare running", "Continue"]),
    "app-open-in-another-account": ("portconflict", ["Another user has Halvorne Vare open", "Continue"]),
    "force-quit-failed": ("portconflict", ["The other app couldn't be closed.", "taskkill /F /PID 4242", "Retry"]),
    "force-quit-worked": ("portconflict", ["Other app closed", "Starting Halvorne Vare again.", "Continue"]),
    "driver-staged-not-bound": ("usbnotice", ["USB driver installed", "Reconnect your ZT-4"]),
    "driver-install-failed": ("usbnotice", ["The USB driver couldn't be installed.",
                                            "pnputil /add-driver \"C:\\Program Files\\Halvorne Vare\\driver\\"]),
}
CONNECTED = "[fake] connected"
RELAY = [{"connect": True}, {"print": CONNECTED}, {"relay": True}]
PORT = 5901
EVENT = "DEBUG_EVENT:fn|1700000000000|1|0|1,2,1584,1184,1584,1184,1.5,0,1,0,0,0,0,probe"


def shoot(skin):
    """Runs the stage's unattended walk under skin; its shots and snapshots folders."""
    with vytest.Desktop() as desktop, vytest.WindowHome(desktop) as home:
        vytest.lone_tray(home)
        shots = os.path.join(home.path, "shots")
        audit = os.path.join(home.path, "audit")
        stage = home.start("--skin=" + skin, "--stage-shoot=" + shots, "--audit-dir=" + audit)
        try:
            done = stage.wait_stderr(lambda line: "stage walk complete" in line, timeout=240)
            stage.drain(60)
        finally:
            stage.stop()
        if done is None:
            raise AssertionError("the walk did not end: %s" % stage.err_lines[-30:])
        from PIL import Image
        pictures, snapshots = {}, {}
        for slug, (window, _) in DIALOGS.items():
            stem = "stage-%s-%s" % (slug, window)
            path = os.path.join(shots, stem + "-window.png")
            if os.path.exists(path):
                pictures[slug] = Image.open(path)
                pictures[slug].load()
            snapshot = os.path.join(audit, "%s.%s.json" % (stem, skin))
            if os.path.exists(snapshot):
                with open(snapshot) as f:
                    snapshots[slug] = json.load(f)
        return pictures, snapshots


class StageDialogsTest(unittest.TestCase):
    def check_skin(self, skin):
        pictures, snapshots = shoot(skin)
        for slug, (window, words) in DIALOGS.items():
            self.assertIn(slug, pictures, "no window picture of %s under %s" % (slug, skin))
            self.assertIn(slug, snapshots, "no snapshot of %s under %s" % (slug, skin))
            found = vytest.snapshot_texts(snapshots[slug])
            for word in words:
                self.assertTrue([text for text in found if text.startswith(word)], (slug, skin, word, found))
            matches, share = vytest.check_picture(pictures[slug], "notice-%s-%s" % (slug, skin))
            self.assertTrue(matches, (slug, skin, share))
        return pictures, snapshots

    def test_winui_dialogs_stand_at_the_design_size(self):
        pictures, snapshots = self.check_skin("winui")
        for slug in DIALOGS:
            self.assertEqual(pictures[slug].size, (548, 312), slug)
        # Done has one button across the strip.
        buttons = [item for item in snapshots["force-quit-worked"]["items"]
                   if item["path"].startswith("/ColumnLayout/RowLayout/VyButton") and item["type"] == "VyButton"]
        self.assertEqual([(b["x"], b["w"]) for b in buttons], [(24, 500)])
        self.assertNotIn("Not now", vytest.snapshot_texts(snapshots["force-quit-worked"]))

    def test_mac_dialogs_take_the_size_of_their_content(self):
        pictures, snapshots = self.check_skin("mac")
        for slug in DIALOGS:
            width, height = pictures[slug].size
            self.assertTrue(200 < width <= 1920 and 100 < height <= 1080, (slug, width, height))
            for item in snapshots[slug]["items"]:
                if item.get("text"):
                    self.assertLessEqual(item["x"] + item["w"], width + 0.5, (slug, item))
                    self.assertLessEqual(item["y"] + item["h"], height + 0.5, (slug, item))


class Listener:
    """Python's own HTTP server holding the port on the loopback."""

    def __init__(self):
        self.process = subprocess.Popen([sys.executable, "-m", "http.server", str(PORT), "--bind", "127.0.0.1"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while not self.listening():
            if time.monotonic() > deadline or self.process.poll() is not None:
                self.stop()
                raise AssertionError("the listener did not get going")
            time.sleep(0.05)

    @staticmethod
    def listening():
        with open("/proc/net/tcp") as f:
            return any(":%04X " % PORT in line and " 0A " in line for line in f)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()


def visible_window(desktop, size):
    """The visible window titled like the program's, of the given size."""
    def find():
        for window in desktop.search("--onlyvisible", "--name", "^Halvorne Vare$"):
            if desktop.geometry(window)[2:] == size:
                return window
        return None
    return desktop.wait_window(find)


def click(desktop, x, y, button=1):
    desktop.tool("xdotool", "mousemove", str(x), str(y), "click", str(button))


class PortConflictEndToEndTest(unittest.TestCase):
    def test_force_quit_ends_the_holder_and_continue_starts_the_server_again(self):
        listener = Listener()
        self.addCleanup(listener.stop)
        # Entered as cleanups, so the home and the X server go after the tray stops.
        desktop = self.enterContext(vytest.Desktop())
        home = self.enterContext(vytest.FakeServerWindowHome(desktop, {"default": RELAY}))
        tray = home.start()
        self.addCleanup(tray.stop)
        self.assertIsNotNone(tray.wait_stdout(lambda l: l == CONNECTED, timeout=60), tray.err_lines)
        home.tell("PORT_CONFLICT %d" % PORT)
        self.assertIsNotNone(home.wait_log(lambda l: " portconflict visible=1 " in l)[1], home.log_lines()[-20:])
        dialog = visible_window(desktop, (548, 312))
        self.assertIsNotNone(dialog, "no dialog on the screen")
        x, y, _, _ = desktop.geometry(dialog)
        vytest.keep_picture(desktop.grab((x, y, x + 548, y + 312)), "conflict-explain")
        # The primary button leads on the left of the strip: 24 in, 246 wide, 32 high, 24 from the
        # bottom.
        click(desktop, x + 147, y + 272)
        self.assertIsNotNone(tray.wait_stdout(lambda l: l == "[tray] successfully killed process"),
                             tray.out_lines[-20:])
        deadline = time.monotonic() + 20
        while listener.process.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertIsNotNone(listener.process.poll(), "the listener still runs")
        # Done's Continue takes the whole strip: it is clicked once the strip is drawn as one button,
        # the same fill at both ends (the pointer's hover lights all of it).
        def one_button():
            strip = desktop.grab((x, y + 262, x + 548, y + 263)).convert("RGB")
            return strip.getpixel((40, 0)) == strip.getpixel((500, 0)) != strip.getpixel((4, 0))
        self.assertTrue(desktop.wait_window(one_button), "the strip never became one Continue button")
        vytest.keep_picture(desktop.grab((x, y, x + 548, y + 312)), "conflict-done")
        # The server, still running without its port, is asked to start serving again.
        click(desktop, x + 274, y + 272)
        self.assertTrue(home.wait_sent("SETUP_DIRECT"), "the server was not started again")


def brand_mark(home, log, after=0):
    """Opens the popup by a second start and answers the brand mark's place on the screen (winui: the
    footer's first item, 16 in from the left, in the middle of the 48-pixel strip)."""
    code, _, err = home.run()
    if code != 0:
        raise AssertionError(err)
    number, line = home.wait_log(lambda l: "popup      open (second-instance)" in l, after=after, path=log)
    if line is None:
        raise AssertionError("the popup did not open")
    # The line comes as the popup is placed; a click finds it once it is on the screen.
    if home.wait_log(lambda l: " tray expose exposed=1 " in l, after=number, path=log)[1] is None:
        raise AssertionError("the popup did not reach the screen")
    at, size = line.split(" at ")[1].split(";")[0].split(" ")
    x, y = (int(v) for v in at.split(","))
    _, h = (int(v) for v in size.split("x"))
    return x + 16 + 8, y + h - 24


class DebugWindowTest(unittest.TestCase):
    def test_the_brand_mark_toggles_it_and_its_buttons_act_on_the_store(self):
        script = {"default": RELAY}
        desktop = self.enterContext(vytest.Desktop())
        home = self.enterContext(vytest.FakeServerWindowHome(desktop, script))
        tray = home.start()
        self.addCleanup(tray.stop)
        self.assertIsNotNone(tray.wait_stdout(lambda l: l == CONNECTED, timeout=60), tray.err_lines)
        log = home.logs()[-1]

        # Empty first.
        x, y = brand_mark(home, log)
        click(desktop, x, y, 3)
        number, line = home.wait_log(lambda l: " debug visible=1 " in l, path=log)
        self.assertIsNotNone(number, home.log_lines()[-20:])
        self.assertIn(" geom=900x440+0+0 ", line)
        matches, share, _ = vytest.wait_picture(lambda: desktop.grab((0, 0, 900, 440)), "debug-empty")
        self.assertTrue(matches, share)

        # Two events: the window follows.
        home.tell(EVENT, EVENT.replace("fn|", "probe|"))
        matches, share, _ = vytest.wait_picture(lambda: desktop.grab((0, 0, 900, 440)), "debug-two-events")
        self.assertTrue(matches, share)

        # Copy, then Back and Copy. Back, Fwd, Live and Copy are 64 wide from the left.
        copy, back = (3 * 64 + 32, 12), (32, 12)
        focus_before = desktop.tool("xdotool", "getwindowfocus").strip()
        click(desktop, *copy)
        self.assertTrue(clipboard(desktop).startswith("EVENT 2/2"), clipboard(desktop))
        click(desktop, *back)
        time.sleep(0.3)
        click(desktop, *copy)
        text = clipboard(desktop)
        self.assertTrue(text.startswith("EVENT 1/2"), text)
        self.assertIn("  id #1 <2> main", text.splitlines())
        self.assertIn("  found probe()", text.splitlines())
        self.assertEqual(desktop.tool("xdotool", "getwindowfocus").strip(), focus_before)

        # Cap of the one screen, under its six lines, asks the server for it.
        click(desktop, 40, 227)
        self.assertTrue(home.wait_sent("CAPTURE_DISPLAY 1"))

        # Another right click hides it.
        x, y = brand_mark(home, log, after=number)
        click(desktop, x, y, 3)
        self.assertIsNotNone(home.wait_log(lambda l: " debug visible=0 " in l, after=number, path=log)[1])


def clipboard(desktop, timeout=10):
    deadline = time.monotonic() + timeout
    text = ""
    while time.monotonic() < deadline:
        text = desktop.tool("xclip", "-o", "-selection", "clipboard")
        if text:
            return text
        time.sleep(0.1)
    return text


if __name__ == "__main__":
    unittest.main()
