"""The window harness itself: a private X server per test, the tray on Qt's xcb platform there (with
trayer's notification area when asked), and a test-only QML window drawn on the software scene graph
and on Qt's default path (OpenGL on Mesa's software rasteriser here). The window's own grab and a grab
of the X screen must both show its colours; both are kept for review and compared with the
references in tests/pictures."""
import os
import unittest

import vytest

COLOURS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "windows", "Colours.qml")
FILL, RED, BLUE = (0x20, 0x80, 0x40), (0xd0, 0x20, 0x30), (0x20, 0x40, 0xc0)
# Points of the window and the colour each must show.
SAMPLES = (((5, 5), FILL), ((60, 60), RED), ((180, 60), BLUE), ((120, 110), FILL))


def close(colour, expected, tolerance=6):
    return all(abs(a - b) <= tolerance for a, b in zip(colour[:3], expected))


class TrayOnXTest(unittest.TestCase):
    def test_the_tray_reports_the_xcb_platform_and_the_notification_area(self):
        with vytest.Desktop(tray_area=True) as desktop, vytest.WindowHome(desktop) as home:
            code, _, err = home.run("--diagnose")
            self.assertEqual(code, 0, err)
            lines = err.splitlines()
            for text in ("platform=xcb", "systemTrayAvailable=1 notifications=",
                         "backend=raster(software scenegraph)"):
                self.assertTrue(any(text in line for line in lines), (text, lines))
            screens = [line for line in lines if 'screen "' in line]
            self.assertTrue(screens and " geom=1920x1080+0+0 " in screens[0], screens)
            self.assertTrue(home.logs(), "the log is kept in --log-dir")


class HarnessWindowTest(unittest.TestCase):
    def show_window(self, machine, gfx, name):
        with vytest.Desktop() as desktop, vytest.WindowHome(desktop, machine) as home:
            harness = home.start_harness(COLOURS, gfx=gfx, grab_name=name + ".png")
            try:
                ready = harness.wait_stdout(lambda line: line.startswith("ready "), timeout=60)
                self.assertIsNotNone(ready, harness.err_lines)
                window, x, y, w, h = (int(v) for v in ready.split()[1:])
                self.assertEqual((w, h), (240, 120))
                self.assertEqual(desktop.geometry(window)[2:], (240, 120))
                screen = desktop.grab((x, y, x + w, y + h))
                from PIL import Image
                own = Image.open(os.path.join(home.path, name + ".png"))
                own.load()
            finally:
                harness.stop()
            vytest.keep_picture(own, name + "-own")
            for picture, which in ((own, "own grab"), (screen, "screen grab")):
                for (px, py), colour in SAMPLES:
                    self.assertTrue(close(picture.convert("RGB").getpixel((px, py)), colour),
                                    (which, px, py, picture.convert("RGB").getpixel((px, py))))
            matches, share = vytest.check_picture(screen, name)
            self.assertTrue(matches, "%s matches its reference on %.4f of the pixels" % (name, share))
            return harness

    def test_the_raster_path_draws_the_window(self):
        harness = self.show_window(None, "auto", "harness-raster")
        self.assertTrue(any("backend=raster(software scenegraph)" in line for line in harness.err_lines))

    def test_the_default_path_draws_the_window(self):
        # A machine with a Direct3D 11 device: the tray leaves the path to Qt.
        harness = self.show_window({"faults": {}}, "auto", "harness-default")
        self.assertTrue(any("backend=default" in line for line in harness.err_lines), harness.err_lines)


if __name__ == "__main__":
    unittest.main()
