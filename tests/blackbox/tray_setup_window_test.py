"""The setup window of the real tray on a private X server: the preview's first screen on both graphics
paths, its screens stepped through its bar, the close button, and a setup run beside the fake server that ends with the sweep of light. The
tray's default server arguments ask for the beacon, so the file runs in a private network namespace."""
import os
import time
import unittest

import vytest

vytest.enter_private_network()

WINDOW = (1160, 0, 760, 1080)
BAR = (390, 1034, 360, 30)
# The intro moves the panel, then the title and text, and after a pause of 0.3 s fades the steps in;
# a screen is drawn once the window has held still for longer than that pause, but for a busy mark.
STILL_SECONDS = 0.8
BUSY_SHARE = 0.005
CONNECTED = "[fake] connected"
SETUP_CONNECTED = "[fake] connected in setup mode"
RELAY = [{"connect": True}, {"print": CONNECTED}, {"relay": True}]
SETUP_RELAY = [{"connect": True}, {"print": SETUP_CONNECTED}, {"relay": True}]
STARTED = "STARTED\t127.0.0.1\t5901\thost\t1\tlaptop"
# Around the first card's 22 x 22 busy mark at phase 1, in the window: (left, top, right, bottom).
BUSY_MARK = (580, 304, 622, 346)


class View:
    """One "SETUP_VIEW" line: the phase, the window's rectangle and the named rectangles."""

    def __init__(self, line):
        text = line[line.index("SETUP_VIEW "):]
        if " [qrc:" in text:
            text = text[:text.index(" [qrc:")]
        head, *named = text.split(" | ")
        fields = dict(part.split("=", 1) for part in head.split()[1:])
        self.phase = int(fields["phase"])
        self.win = tuple(int(v) for v in fields["win"].split(","))
        self.rects = {}
        for part in named:
            name, *numbers = part.split()
            self.rects[name] = tuple(int(v) for v in numbers)


def wait_view(tray, want, timeout=60):
    """The first view from now on that want accepts, or None."""
    found = []

    def accepted(line):
        if "SETUP_VIEW " not in line:
            return False
        view = View(line)
        if want(view):
            found.append(view)
            return True
        return False

    tray.wait_stderr(accepted, timeout=timeout)
    return found[0] if found else None


def centre(rect):
    return rect[0] + rect[2] // 2, rect[1] + rect[3] // 2


def window_picture(desktop):
    x, y, w, h = WINDOW
    return desktop.grab((x, y, x + w, y + h)).convert("RGB")


def panel_lit(picture):
    """How many pixels of the dark panel's column are drawn."""
    return sum(1 for p in picture.crop((380, 0, 760, 1080)).getdata() if p != (0, 0, 0))


def bar_buttons(desktop):
    """The preview bar's controls, right to left, as (left, right) screen columns: runs of pixels
    along the bar's middle row that differ from the bar's own fill."""
    x, y, w, h = BAR
    row = desktop.grab((WINDOW[0] + x, y + h // 2, WINDOW[0] + x + w, y + h // 2 + 1)).convert("RGB")
    fill = row.getpixel((4, 0))
    differs = [max(abs(a - b) for a, b in zip(row.getpixel((i, 0)), fill)) > 6 for i in range(w)]
    runs, start = [], None
    for i, d in enumerate(differs + [False]):
        if d and start is None:
            start = i
        elif not d and start is not None:
            runs.append((start, i))
            start = None
    # Letters inside one button leave small gaps; the bar's spacing between controls is 8.
    merged = []
    for run in runs:
        if merged and run[0] - merged[-1][1] < 6:
            merged[-1] = (merged[-1][0], run[1])
        else:
            merged.append(run)
    return [(WINDOW[0] + x + a, WINDOW[0] + x + b) for a, b in reversed(merged)]


# The software scene graph of this Qt never frees the textures of the pictures a window still shows
# when the program ends (a cycle of texture, pixmap and image): the tray's own memory is checked all
# the same, these three allocations aside.
SCENE_GRAPH_LEAKS = ["leak:QSGTexture::QSGTexture", "leak:QImageData::create",
                     "leak:QPlatformIntegration::createPlatformPixmap", "leak:ExternalRefCountData::getAndRef"]


def check_leaks_but_textures(home):
    path = os.path.join(home.path, "leaks.supp")
    with open(vytest.X11_LEAKS) as system, open(path, "w") as f:
        f.write(system.read() + "\n".join(SCENE_GRAPH_LEAKS) + "\n")
    home.env["LSAN_OPTIONS"] = "suppressions=%s:print_suppressions=0" % path


def still_bar_buttons(desktop, timeout=60.0):
    """bar_buttons once the bar holds still: the same controls in two looks 0.3 s apart."""
    deadline = time.monotonic() + timeout
    before = bar_buttons(desktop)
    while time.monotonic() < deadline:
        time.sleep(0.3)
        now = bar_buttons(desktop)
        if now and now == before:
            return now
        before = now
    raise AssertionError("the preview bar did not settle: %s" % before)


def wait_drawn(desktop):
    """The window's picture once its intro, glide or fade is over."""
    picture = vytest.wait_still(lambda: window_picture(desktop), STILL_SECONDS, moving=BUSY_SHARE)
    if picture is None:
        raise AssertionError("the setup window did not come to rest")
    return picture


def click(desktop, x, y):
    desktop.tool("xdotool", "mousemove", str(x), str(y), "click", "1")


class PreviewTest(unittest.TestCase):
    def start(self, desktop, home, *args):
        tray = home.start(*args)
        self.addCleanup(tray.stop)
        return tray

    def settled_view(self, tray, phase):
        view = wait_view(tray, lambda v: v.phase == phase and v.win == WINDOW and v.rects.get("preview.bar") == BAR,
                         timeout=vytest.TRAY_START_SECONDS)
        self.assertIsNotNone(view, "no view of phase %d: %s" % (phase, tray.err_lines[-20:]))
        return view

    def next_phase(self, desktop, tray, phase):
        right = still_bar_buttons(desktop)[0]
        click(desktop, (right[0] + right[1]) // 2, BAR[1] + BAR[3] // 2)
        view = self.settled_view(tray, phase)
        wait_drawn(desktop)  # the card's highlight and the glide
        return view

    def assert_picture(self, desktop, name):
        matches, share, picture = vytest.wait_picture(lambda: window_picture(desktop), name, share=0.99)
        self.assertTrue(matches, (name, share))
        return picture

    def test_phase_one_docks_the_dark_panel_at_the_right_edge(self):
        for path, (options, machine, env) in vytest.graphics_paths().items():
            with self.subTest(path=path), vytest.Desktop() as desktop, vytest.WindowHome(desktop, machine) as home:
                tray = home.start("--setup-preview=1", *options, env=env)
                try:
                    view = self.settled_view(tray, 1)
                    self.assertIn("close", view.rects)
                    wait_drawn(desktop)
                    picture = self.assert_picture(desktop, "setup-phase-1" + ("" if path == "software" else "-" + path))
                finally:
                    tray.stop()
                panel = picture.crop((380, 0, 760, 1080)).resize((38, 108))
                lit = [p for p in panel.getdata() if p != (0, 0, 0)]
                self.assertGreater(len(lit), 0.95 * 38 * 108, "the panel covers the right 380 pixels")
                self.assertTrue(all(p[0] >= p[2] for p in lit), "a warm dark lacquer")
                self.assertLess(sum(sum(p) for p in lit) / len(lit) / 3, 60, "dark")
                left = picture.crop((0, 0, 340, 1080)).resize((34, 108))
                self.assertTrue(all(max(p) < 8 for p in left.getdata()), "nothing drawn left of the panel")
                # The first card waits with a white busy mark centred under its title.
                mark = picture.crop(BUSY_MARK)
                self.assertGreater(sum(1 for p in mark.getdata() if min(p) > 200), 10, "the busy mark is drawn")

    def test_without_a_phase_the_preview_starts_at_capture(self):
        with vytest.Desktop() as desktop, vytest.WindowHome(desktop) as home:
            tray = self.start(desktop, home, "--setup-preview")
            self.settled_view(tray, 2)

    def test_the_bar_steps_through_every_screen(self):
        with vytest.Desktop() as desktop, vytest.WindowHome(desktop) as home:
            tray = self.start(desktop, home, "--setup-preview=2")
            view = self.settled_view(tray, 2)
            self.assertIn("s1.action", view.rects)
            wait_drawn(desktop)
            self.assert_picture(desktop, "setup-phase-2")

            view = self.next_phase(desktop, tray, 3)
            self.assertIn("s1.retry", view.rects)
            self.assertNotIn("s1.action", view.rects)
            self.assert_picture(desktop, "setup-phase-3")
            view = self.next_phase(desktop, tray, 4)
            self.assertIn("s1.continue", view.rects)
            self.assert_picture(desktop, "setup-phase-4")

            for phase in range(5, 12):
                view = self.next_phase(desktop, tray, phase)
            self.assertIn("port.action", view.rects)
            self.assertIn("port.retry", view.rects)
            before = self.assert_picture(desktop, "setup-phase-11-fixture-0")
            for fixture in range(1, 5):
                alt = still_bar_buttons(desktop)[1]
                click(desktop, (alt[0] + alt[1]) // 2, BAR[1] + BAR[3] // 2)
                wait_drawn(desktop)
                after = self.assert_picture(desktop, "setup-phase-11-fixture-%d" % fixture)
                self.assertLess(vytest.matching_share(after, before), 0.999, "fixture %d changes the panel" % fixture)
                before = after

            for phase in range(12, 15):
                view = self.next_phase(desktop, tray, phase)
            wait_drawn(desktop)
            self.assert_picture(desktop, "setup-phase-14")
            self.assertEqual(View([l for l in tray.err_lines if "SETUP_VIEW" in l][-1]).phase, 14, "the preview stays")
            self.assertFalse([l for l in tray.err_lines if l.endswith(" setup complete")])

    def test_the_close_button_quits(self):
        with vytest.Desktop() as desktop, vytest.WindowHome(desktop) as home:
            check_leaks_but_textures(home)
            tray = self.start(desktop, home, "--setup-preview=2")
            view = self.settled_view(tray, 2)
            wait_drawn(desktop)
            view = wait_view(tray, lambda v: "close" in v.rects) or view
            x, y = centre(view.rects["close"])
            click(desktop, WINDOW[0] + x, y)
            self.assertIsNotNone(tray.wait_stdout(lambda l: l == "[tray] quit requested", timeout=30), tray.out_lines)
            tray.proc.wait(timeout=30)
            tray.drain()
            self.assertEqual(tray.proc.returncode, 0, tray.err_lines[-30:])


class SetupRunTest(unittest.TestCase):
    def test_a_setup_run_ends_with_the_sweep_and_is_stored(self):
        with vytest.Desktop() as desktop:
            with vytest.FakeServerWindowHome(desktop, {"runs": [RELAY, SETUP_RELAY]}) as home:
                home.store({"setup/complete": "true", "setup/completedCapabilities": "3"})
                tray = home.start("--engine", "--sample")
                try:
                    self.assertIsNotNone(tray.wait_stdout(lambda l: l == CONNECTED, timeout=60), tray.out_lines)
                    home.tell("CAP_WAITING")
                    self.assertIsNotNone(tray.wait_stdout(lambda l: l == SETUP_CONNECTED, timeout=60), tray.out_lines)
                    # The panel fades in: the picture once it covers its place.
                    intro = desktop.wait_window(lambda: (lambda p: p if panel_lit(p) > 300000 else None)(
                        window_picture(desktop)))
                    self.assertIsNotNone(intro, "the panel is up")
                    vytest.keep_picture(intro, "setup-run-intro")

                    home.tell("CAP_GRANTED")
                    self.assertTrue(home.wait_sent("SETUP_DIRECT"))
                    home.tell(STARTED)
                    complete = tray.wait_stderr(lambda l: l.endswith(" setup phase 14 Complete"), timeout=30)
                    self.assertIsNotNone(complete, tray.err_lines[-20:])
                    reached = time.monotonic()
                    self.assertIsNotNone(tray.wait_stderr(lambda l: l.endswith(" setup complete"), timeout=30),
                                         tray.err_lines[-20:])
                    held = time.monotonic() - reached
                    self.assertGreater(held, 1.8, "the 2000 ms hold")
                    time.sleep(0.5)
                    vytest.keep_picture(window_picture(desktop), "setup-run-sweep")
                    self.assertEqual(home.settings().get("setup/complete"), "true")
                    gone = desktop.wait_window(
                        lambda: all(max(p) < 8 for p in window_picture(desktop).resize((76, 108)).getdata()))
                    self.assertTrue(gone, "the window is gone")
                finally:
                    tray.stop()


if __name__ == "__main__":
    unittest.main()
