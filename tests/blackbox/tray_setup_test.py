"""The setup flow of the real tray beside the fake server: a capture permission lost at runtime runs
the setup again with a server in setup mode, or waits for the user after a login launch; the preview
walks the screens with no server at all. The tray's default server arguments ask for the beacon, so
the file runs in a private network namespace."""
import base64
import glob
import os
import time
import unittest

import vytest

vytest.enter_private_network()

CONNECTED = "[fake] connected"
SETUP_CONNECTED = "[fake] connected in setup mode"
RELAY = [{"connect": True}, {"print": CONNECTED}, {"relay": True}]
SETUP_RELAY = [{"connect": True}, {"print": SETUP_CONNECTED}, {"relay": True}]
STARTED = "STARTED\t127.0.0.1\t5901\thost\t1\tlaptop"
REENTERING = "[tray] permission lost at runtime, re-entering setup"
DEFERRING = "[tray] permission lost, deferring setup until the user opens the menu"
RUNNING_DEFERRED = "[tray] user opened the menu, running the setup we deferred"


def logged(text):
    return lambda line: line.endswith(" " + text)


class LostPermissionTest(unittest.TestCase):
    def test_the_setup_runs_again_with_a_server_in_setup_mode(self):
        with vytest.FakeServerHome({"runs": [RELAY, SETUP_RELAY]}) as home:
            home.store({"setup/complete": "true", "setup/completedCapabilities": "3"})
            tray = home.start_connected("--engine", "--sample")
            try:
                home.tell("CAP_WAITING")
                self.assertIsNotNone(tray.wait_stdout(lambda l: l == REENTERING), tray.out_lines)
                self.assertTrue(home.wait_sent("STOP"))
                self.assertIsNotNone(tray.wait_stdout(lambda l: l == SETUP_CONNECTED, timeout=60), tray.out_lines)
                starts = [r["args"] for r in home.records("args")]
                self.assertEqual(len(starts), 2)
                self.assertNotIn("--setup-mode", starts[0])
                self.assertEqual(starts[1][-2:], ["--setup-mode", "--sample"], "setup mode before the extras")
                self.assertEqual(home.settings().get("setup/complete"), "false")
                self.assertEqual(home.settings().get("setup/completedCapabilities"), "2")

                home.tell("CAP_GRANTED")
                self.assertTrue(home.wait_sent("SETUP_DIRECT"))
                home.tell(STARTED)
                self.assertIsNotNone(tray.wait_stderr(logged("setup phase 14 Complete")), tray.err_lines)
                time.sleep(1.0)
                self.assertEqual(home.sent("SETUP_"), ["SETUP_NETWORK", "SETUP_DIRECT"])
            finally:
                tray.stop()

    def test_a_login_launch_waits_for_the_user(self):
        with vytest.FakeServerHome({"runs": [RELAY, SETUP_RELAY]}) as home:
            tray = home.start_connected("--login")
            try:
                home.tell("CAP_WAITING")
                self.assertIsNotNone(tray.wait_stdout(lambda l: l == DEFERRING), tray.out_lines)
                time.sleep(1.0)
                self.assertNotIn(REENTERING, tray.out_lines)
                self.assertEqual(len(home.records("args")), 1, "nothing restarts before the user comes")
                self.assertNotIn("STOP", home.sent())

                code, _, err = home.run()
                self.assertEqual(code, 0, err)
                self.assertIsNotNone(tray.wait_stdout(lambda l: l == RUNNING_DEFERRED), tray.out_lines)
                self.assertIsNotNone(tray.wait_stdout(lambda l: l == SETUP_CONNECTED, timeout=60), tray.out_lines)
                self.assertIn("--setup-mode", home.records("args")[-1]["args"])
            finally:
                tray.stop()


class PreviewTest(unittest.TestCase):
    def test_the_preview_starts_no_server_and_stores_nothing(self):
        with vytest.FakeServerHome({"default": RELAY}) as home:
            home.store({"setup/complete": "false"})
            before = home.settings()
            tray = home.start("--setup-preview=7")
            try:
                self.assertIsNotNone(tray.wait_stderr(logged("launch mode=user reset=0 preview=7"), timeout=60),
                                     tray.err_lines)
                self.assertIsNotNone(tray.wait_stderr(logged("setup phase 7 Network done")), tray.err_lines)
                time.sleep(1.5)
                self.assertEqual(home.records("args"), [])
                self.assertEqual(home.settings(), before)
                self.assertIsNone(home.registry_value(vytest.RUN_KEY, vytest.LOGIN_ITEM))
            finally:
                tray.stop()


class ToastAndLogTest(unittest.TestCase):
    """The tray on a private X server, where its toast and its save dialog can be seen."""

    def desktop_home(self, desktop):
        home = vytest.FakeServerHome({"default": RELAY})
        downloads = os.path.join(home.path, "home", "Downloads")
        os.makedirs(downloads)
        home.env.update({"QT_QPA_PLATFORM": "xcb", "DISPLAY": desktop.display,
                         "HOME": os.path.join(home.path, "home"),
                         "LSAN_OPTIONS": "suppressions=%s:print_suppressions=0" % vytest.X11_LEAKS})
        return home, downloads

    @staticmethod
    def toasts(desktop, pid):
        """The tray's shown windows of the toast's size, by their geometry."""
        found = []
        for window in desktop.search("--onlyvisible", "--pid", str(pid)):
            try:
                geometry = desktop.geometry(window)
            except KeyError:
                continue
            if geometry[2:] == (340, 72):
                found.append(geometry)
        return found

    def test_a_granted_capture_shows_a_black_toast_at_the_top_right(self):
        with vytest.Desktop() as desktop:
            home, _ = self.desktop_home(desktop)
            with home:
                tray = home.start_connected()
                try:
                    told = time.monotonic()
                    home.tell("CAP_GRANTED")
                    self.assertTrue(desktop.wait_window(lambda: self.toasts(desktop, tray.proc.pid)), tray.err_lines)
                    home.tell("CAP_GRANTED")
                    twice = desktop.wait_window(lambda: len(self.toasts(desktop, tray.proc.pid)) == 2)
                    at = 1920 - 1 - 16 - 340
                    self.assertTrue(twice, self.toasts(desktop, tray.proc.pid))
                    self.assertEqual(self.toasts(desktop, tray.proc.pid), [(at, 16, 340, 72)] * 2)
                    picture = desktop.grab((at, 16, at + 340, 16 + 72)).convert("RGB")
                    vytest.keep_picture(picture, "tray-toast")
                    self.assertEqual(picture.getpixel((3, 3)), (0, 0, 0))
                    self.assertEqual(picture.getpixel((336, 68)), (0, 0, 0))
                    bright = sum(1 for p in picture.getdata() if min(p) > 200)
                    self.assertGreater(bright, 50, "the white text is drawn on the black toast")
                    gone = desktop.wait_window(lambda: not self.toasts(desktop, tray.proc.pid), timeout=30)
                    shown_for = time.monotonic() - told
                    self.assertTrue(gone)
                    self.assertGreater(shown_for, 5.5)
                    self.assertLess(shown_for, 20)
                finally:
                    tray.stop()

    def offer_and_save(self, text):
        """Tells the tray of a tablet log of this text, accepts its Save window; returns what was saved."""
        with vytest.Desktop() as desktop:
            home, downloads = self.desktop_home(desktop)
            with home:
                tray = home.start_connected()
                try:
                    home.tell("CLIENT_DEBUG_BEAM " + base64.b64encode(text.encode()).decode())
                    dialog = desktop.wait_window(lambda: desktop.search("--onlyvisible", "--name",
                                                                        "^Share Performance Logs$"), timeout=60)
                    self.assertTrue(dialog, tray.err_lines)
                    desktop.tool("xdotool", "windowfocus", "--sync", str(dialog[0]))
                    desktop.tool("xdotool", "key", "Return")
                    # The file shows up before the tray has written all of a long log.
                    size = len(text.encode())
                    pattern = os.path.join(downloads, "HalvorneView_*.txt")
                    saved = desktop.wait_window(lambda: [p for p in glob.glob(pattern) if os.path.getsize(p) >= size])
                    self.assertTrue(saved, tray.err_lines)
                    self.assertRegex(os.path.basename(saved[0]), r"^HalvorneView_\d{8}_\d{6}\.txt$")
                    with open(saved[0], encoding="utf-8") as f:
                        return f.read()
                finally:
                    tray.stop()

    def test_the_tablets_log_is_offered_for_saving(self):
        self.assertEqual(self.offer_and_save("hello"), "hello")

    def test_a_log_of_megabytes_is_offered_whole(self):
        # Far past the bound of the tray's other lines, within the bound of a report.
        log = "".join("frame %07d encode 3.2 ms send 1.1 ms\n" % n for n in range(85000))
        self.assertGreater(len(log), 3000000)
        saved = self.offer_and_save(log)
        self.assertEqual(len(saved), len(log))
        self.assertTrue(saved == log, "the saved log differs from the one sent")

    def test_logs_arriving_together_open_one_window_and_the_tray_goes_on(self):
        with vytest.Desktop() as desktop:
            home, downloads = self.desktop_home(desktop)
            with home:
                tray = home.start_connected()
                try:
                    home.tell("CLIENT_DEBUG_BEAM b25l", "CLIENT_DEBUG_BEAM dHdv", "CLIENT_DEBUG_BEAM dGhyZWU=",
                              "CLIENT_CONNECTED 1", "CLIENT_DISCONNECTED 0")
                    for change in ("0 -> 1", "1 -> 0"):
                        line = "[Tray] setClients: " + change
                        self.assertIsNotNone(tray.wait_stdout(lambda l: l == line, timeout=60), tray.out_lines)
                    windows = desktop.wait_window(lambda: desktop.search("--onlyvisible", "--name",
                                                                         "^Share Performance Logs$"), timeout=60)
                    self.assertEqual(len(windows), 1, tray.err_lines)
                    desktop.tool("xdotool", "windowfocus", "--sync", str(windows[0]))
                    desktop.tool("xdotool", "key", "Return")
                    saved = desktop.wait_window(lambda: glob.glob(os.path.join(downloads, "HalvorneView_*.txt")))
                    self.assertTrue(saved, tray.err_lines)
                    with open(saved[0], encoding="utf-8") as f:
                        self.assertEqual(f.read(), "three", "the newest log is the one saved")
                    home.tell("CLIENT_CONNECTED 2")
                    line = "[Tray] setClients: 0 -> 2"
                    self.assertIsNotNone(tray.wait_stdout(lambda l: l == line, timeout=60), tray.out_lines)
                    self.assertEqual(desktop.search("--onlyvisible", "--name", "^Share Performance Logs$"), [],
                                     "a second window followed the first")
                finally:
                    tray.stop()


if __name__ == "__main__":
    unittest.main()
