"""The tray popup and the notification-area icon on a private X server: a second copy opens the popup
in the corner by the taskbar (per Windows build, taskbar edge and scale), trayer's icon toggles it with
both buttons and a reopen guard, another process's window in front closes it, the icon follows the
server's state and the taskbar's shade, and the UI trace's summary ends the log. The tray runs beside
a fake server; its default arguments ask for the beacon, so the file runs in a private network
namespace."""
import time
import unittest

import vytest

vytest.enter_private_network()

SERVE = [{"connect": True}, {"send": "STARTED\t127.0.0.1\t5901\thost\t0\tdesktop"}, {"wait_stop": True}]
IDLE = [{"connect": True}, {"wait_stop": True}]
POPUP_SIZE = (360, 148)


class PopupRun:
    """One tray on one desktop: started, waited for until its popup window is attached."""

    def __init__(self, test, desktop, machine=None, script=None, args=(), env=None):
        self.test = test
        self.desktop = desktop
        self.home = vytest.FakeServerWindowHome(desktop, {"default": script or IDLE}, machine)
        self.tray = self.home.start(*args, env=env)
        # Later copies write logs of their own: this run's is the first.
        self.log = self.desktop.wait_window(lambda: (self.home.logs() or [None])[0], timeout=60)
        number, _ = self.home.wait_log(lambda l: l.endswith(" attached") and " popup " in l, timeout=90,
                                       path=self.log)
        if number is None:
            self.close()
            test.fail("the tray did not attach its popup: %s" % self.tray.err_lines[-20:])

    def close(self):
        self.tray.stop()
        self.home.__exit__(None, None, None)

    def wait_log(self, text, after=0, timeout=30.0):
        number, line = self.home.wait_log(lambda l: text in l, timeout=timeout, after=after, path=self.log)
        self.test.assertIsNotNone(line, "no log line with %r; the log ends %s" % (text, self.lines()[-15:]))
        return number, line

    def lines(self):
        return self.home.log_lines(self.log)

    def count(self, text):
        return sum(1 for l in self.lines() if text in l)

    def polls(self):
        """How often the popup has asked which window is in front (the machine counts the calls when
        the run's machine names GetForegroundWindow in "countCalls")."""
        return self.home.read_machine().get("observed", {}).get("calls", {}).get("GetForegroundWindow", 0)

    def wait_polls(self, count):
        """Waits until the popup has asked count more times which window is in front."""
        wanted = self.polls() + count
        self.test.assertTrue(self.desktop.wait_window(lambda: self.polls() >= wanted),
                             "the popup stopped asking which window is in front")

    def second_copy(self, env=None):
        code, _, err = self.home.run(env=env)
        self.test.assertEqual(code, 0, err)

    def popup_window(self, scale=1.0):
        """The popup's X window: the visible one of the popup's size in device pixels."""
        size = tuple(round(side * scale) for side in POPUP_SIZE)

        def find():
            for window in self.desktop.search("--onlyvisible", "--name", "Halvorne Vare"):
                if self.desktop.geometry(window)[2:] == size:
                    return window
            return None
        return self.desktop.wait_window(find)


def log_seconds(line):
    """The seconds since the tray's start that a log line is stamped with ("[   15.118] I ...")."""
    return float(line[1:line.index("]")])


def notification_area(desktop):
    """trayer's panel, once an icon has docked in it (it grows from nothing to the icon's width)."""
    def docked():
        for panel in desktop.search("--name", "panel"):
            if desktop.geometry(panel)[2] >= 16:
                return panel
        return None
    panel = desktop.wait_window(docked)
    if panel is None:
        raise AssertionError("no icon docked in trayer's panel")
    return panel


def open_line(at, scale_end="dpr 1", reason="second-instance", edge="bottom", icon="not on it"):
    return "open (%s): %s taskbar, icon %s, at %s %dx%d; screen 1920x1080 at 0,0, room 1920x1080 at 0,0, %s" % (
        reason, edge, icon, at, POPUP_SIZE[0], POPUP_SIZE[1], scale_end)


class SecondCopyTest(unittest.TestCase):
    def open_by_second_copy(self, machine=None, env=None):
        with vytest.Desktop() as desktop:
            run = PopupRun(self, desktop, machine, env=env)
            try:
                run.second_copy(env=env)
                _, line = run.wait_log("open (second-instance): ")
                window = run.popup_window(float((env or {}).get("QT_SCALE_FACTOR", 1)))
                self.assertIsNotNone(window, "no popup window on the screen")
                geometry = desktop.geometry(window)
                if machine is None:
                    grab = desktop.grab()
                    vytest.keep_picture(grab, "corner-dpr" + (env or {}).get("QT_SCALE_FACTOR", "1"))
                    # The popup's own fill, not the black root, at its inner corners.
                    x, y, w, h = geometry
                    for px, py in ((x + 2, y + 2), (x + w - 3, y + h - 3)):
                        self.assertNotEqual(grab.convert("RGB").getpixel((px, py)), (0, 0, 0), (px, py))
                return line[line.index("open ("):], geometry
            finally:
                run.close()

    def test_windows_11_puts_the_popup_8_pixels_inside_the_corner(self):
        line, geometry = self.open_by_second_copy()
        self.assertEqual(line, open_line("1552,924"))
        self.assertEqual(geometry, (1552, 924) + POPUP_SIZE)

    def test_windows_10_puts_it_against_the_corner_and_a_left_taskbar_on_the_left(self):
        line, geometry = self.open_by_second_copy({"windowsBuild": 19045})
        self.assertEqual(line, open_line("1560,932"))
        self.assertEqual(geometry, (1560, 932) + POPUP_SIZE)
        line, geometry = self.open_by_second_copy(
            {"windowsBuild": 19045, "taskbar": {"edge": "left", "rect": [0, 0, 48, 1080]}})
        self.assertEqual(line, open_line("0,932", edge="left"))
        self.assertEqual(geometry[:2], (0, 932))

    def test_a_scale_of_one_and_a_half_is_reported(self):
        line, geometry = self.open_by_second_copy(env={"QT_SCALE_FACTOR": "1.5"})
        self.assertTrue(line.endswith(", dpr 1.5"), line)
        self.assertEqual(geometry, (1368, 846, 540, 222))  # 8 logical pixels inside the 1280x720 corner


class IconClickTest(unittest.TestCase):
    def click(self, desktop, panel, *steps):
        """Moves into the notification area and plays xdotool steps there ("click", "1", ...). Without a
        window manager the work area is the whole screen, so the popup, 8 pixels off the screen's
        bottom, covers the icon but for its last rows: the pointer goes there."""
        x, y, w, h = desktop.geometry(panel)
        desktop.tool("xdotool", "mousemove", str(x + w // 2), str(y + h - 4), *steps)

    def click_inside_the_reopen_guard(self, desktop, panel, run, n):
        """Closes the popup with a click and clicks again 100 ms later: the second click is refused.
        A loaded machine may hand the second click over only after the guard has run out; the popup
        then opens again, which is right for a click that late, and the pair is tried again."""
        for _ in range(5):
            # Apart by more than a double click; the second click, with the other button so that it
            # is no double click, comes 100 ms after the close.
            time.sleep(0.8)
            self.click(desktop, panel, "click", "1", "sleep", "0.1", "click", "3")
            n, closed = run.wait_log("act popup close (icon-click)", after=n)
            n, line = run.wait_log("(icon-click)", after=n + 1)
            if "toggle refused (icon-click): closed " in line:
                self.assertTrue(line.endswith("ms ago, inside the 300ms reopen guard"), line)
                return n
            self.assertIn("act popup open (icon-click)", line)
            self.assertGreaterEqual(log_seconds(line) - log_seconds(closed), 0.3,
                                    "reopened inside the guard: %s after %s" % (line, closed))
        self.fail("no second click came within the reopen guard in five tries")

    def test_clicks_toggle_the_popup_beside_the_icon_outside_the_reopen_guard(self):
        with vytest.Desktop(tray_area=True) as desktop:
            run = PopupRun(self, desktop)
            try:
                panel = notification_area(desktop)
                px, py, pw, ph = desktop.geometry(panel)
                # The icon takes clicks once it is drawn: white on the dark taskbar.
                self.assertTrue(desktop.wait_window(
                    lambda: desktop.grab((px, py, px + pw, py + ph)).convert("L").getextrema()[1] >= 240),
                    "no icon drawn in the notification area")
                self.click(desktop, panel, "click", "1")
                n, line = run.wait_log("open (icon-click): bottom taskbar, icon anchored")
                window = run.popup_window()
                self.assertIsNotNone(window)
                x, y, w, h = desktop.geometry(window)
                self.assertLessEqual(x + w, px + pw, (x, w, px, pw))
                vytest.keep_picture(desktop.grab(), "icon-anchored")
                n = self.click_inside_the_reopen_guard(desktop, panel, run, n)
                time.sleep(0.8)
                self.click(desktop, panel, "click", "3")
                n, _ = run.wait_log("open (icon-click): ", after=n)
                time.sleep(0.8)
                self.click(desktop, panel, "click", "3")
                run.wait_log("act popup close (icon-click)", after=n)
            finally:
                run.close()

    def test_a_setup_preview_keeps_the_popup_closed(self):
        with vytest.Desktop(tray_area=True) as desktop:
            home = vytest.FakeServerWindowHome(desktop, {"default": IDLE})
            tray = home.start("--setup-preview=3")
            try:
                panel = notification_area(desktop)
                number, _ = home.wait_log(lambda l: "tray watching" in l, timeout=90)
                self.assertIsNotNone(number, home.log_lines()[-15:])
                time.sleep(1)
                self.click(desktop, panel, "click", "1")
                time.sleep(1.5)
                self.assertFalse(any("open (icon-click)" in l for l in home.log_lines()), home.log_lines()[-15:])
            finally:
                tray.stop()
                home.__exit__(None, None, None)


class ForegroundTest(unittest.TestCase):
    def open_then_front(self, front, closes=True):
        """How often the popup closed for the lost foreground once front(run) came in front, after one
        of its polls saw it in front itself. A close is waited for; where none may come, the popup has
        several of its polls to show one."""
        with vytest.Desktop() as desktop:
            run = PopupRun(self, desktop, machine={"countCalls": ["GetForegroundWindow"]})
            try:
                run.second_copy()
                run.wait_log("open (second-instance): ")
                window = run.popup_window()
                self.assertIsNotNone(window)
                focused = desktop.wait_window(lambda: desktop.tool("xdotool", "getwindowfocus").strip() == str(window))
                self.assertTrue(focused, "the popup never took the focus")
                run.wait_polls(1)
                run.home.edit_machine(lambda m: m.__setitem__("foreground", front(run)))
                if closes:
                    run.wait_log("act popup close (lost-foreground)", timeout=60)
                else:
                    run.wait_polls(5)
                return run.count("act popup close (lost-foreground)")
            finally:
                run.close()

    def test_another_process_in_front_closes_the_popup(self):
        self.assertEqual(self.open_then_front(lambda run: {"pid": 999999}), 1)
        self.assertEqual(self.open_then_front(lambda run: "none"), 1)

    def test_a_second_window_of_the_tray_leaves_it_open(self):
        self.assertEqual(self.open_then_front(lambda run: {"pid": run.tray.proc.pid}, closes=False), 0)


class IconTest(unittest.TestCase):
    def test_the_icon_follows_the_server_state_and_the_taskbar_shade(self):
        with vytest.Desktop(tray_area=True) as desktop:
            run = PopupRun(self, desktop, script=SERVE, args=("-v",))
            try:
                run.wait_log("icon=ic_tray_stop tinted")
                run.wait_log("icon=ic_tray tinted")
                self.assertEqual(run.count("taskbar is dark, drawing the icon white"), 1)
                x, y, w, h = desktop.geometry(notification_area(desktop))
                area = lambda: desktop.grab((x, y, x + w, y + h))  # noqa: E731
                # Each icon is waited for until drawn (white pixels, then a picture other than the
                # white icon's) and holds still.
                self.assertTrue(desktop.wait_window(lambda: area().convert("L").getextrema()[1] >= 240),
                                "no white icon in the notification area")
                dark = vytest.wait_still(area, 0.5)
                vytest.keep_picture(dark, "icon-dark")
                run.home.set_registry_value(vytest.PERSONALIZE, "SystemUsesLightTheme", 1)
                run.wait_log("taskbar is light, drawing the icon black")
                self.assertTrue(desktop.wait_window(lambda: area().tobytes() != dark.tobytes()),
                                "the icon was not drawn again")
                light = vytest.wait_still(area, 0.5)
                vytest.keep_picture(light, "icon-light")
                self.assertEqual(run.count("taskbar is light, drawing the icon black"), 1)
                # Where the dark taskbar's icon is white, the light one's is black.
                turned = sum(1 for a, b in zip(dark.convert("L").getdata(), light.convert("L").getdata())
                             if a >= 240 and b <= 15)
                self.assertGreater(turned, 20, "pixels drawn white, then black")
            finally:
                run.close()


class QuitTest(unittest.TestCase):
    def test_quit_ends_the_log_with_the_ui_summary(self):
        with vytest.Desktop() as desktop:
            run = PopupRun(self, desktop, script=SERVE)
            try:
                # The popup attaches while the tray still builds its other windows, before its loop
                # runs: a quit asked then may find no answer within its two seconds on a slow machine.
                self.assertIsNotNone(run.tray.wait_stdout(lambda l: l == "[tray] started server", timeout=60),
                                     run.tray.err_lines[-20:])
                code, out, err = run.home.run("--quit")
                # The outcome's name ("no-answer", "refused") goes to the standard output.
                self.assertEqual(code, 0, "%r %s" % (out, err))
                ended = run.tray.proc.wait(timeout=30)
                run.tray.drain(0)
                self.assertEqual(ended, 0, run.tray.err_lines[-40:])
                lines = run.lines()
                self.assertTrue(any("tray watching, flags=Tool|Frameless|OnTop" in l for l in lines), lines[:40])
                summary = [i for i, l in enumerate(lines) if l.endswith("---- ui summary ----")]
                self.assertTrue(summary, lines[-20:])
                tail = lines[summary[-1]:]
                self.assertTrue(any(" tray shows=" in l for l in tail), tail)
                self.assertTrue(any(l.endswith("loopDetected=0") for l in tail), tail)
                self.assertTrue(lines[-1].endswith("exit 0"), tail)
            finally:
                run.close()


if __name__ == "__main__":
    unittest.main()
