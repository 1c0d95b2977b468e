"""The component gallery under the default "winui" skin on a private X server: as wide as that skin's
popup; with the probe and the audit its snapshot shows the Mode question as a row of equal tiles, every
button 32 high (the wordless one square) and every switch 40 x 20, with no layout fault; it follows the
machine's light setting and accent palette while it runs, and the user's own colours in high contrast.
Each page is kept for review, dark and light on the software path and one on the default path."""
import json
import os
import unittest

import vytest

ACCENT_KEY = "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Accent"
# An accent ramp from its lightest entry to its darkest, and the eighth entry the shell also stores.
RAMP = [(200, 240, 200), (160, 220, 160), (120, 200, 120), (60, 160, 60), (40, 120, 40), (30, 90, 30), (20, 60, 20),
        (10, 30, 10)]
DARK_SURFACE = (32, 32, 32)
LIGHT_SURFACE = (243, 243, 243)
# The application palette's window colour where no platform theme gives one.
PALETTE_WINDOW = (239, 239, 239)
# A machine with a Direct3D device, so that --gfx=hardware takes the default (OpenGL) path.
WITH_D3D = {"faults": {}}
FINDINGS = ("grid", "overflow", "truncated", "overlap")


def light_machine():
    return {"registry": {vytest.PERSONALIZE: {"AppsUseLightTheme": 1, "SystemUsesLightTheme": 0}}}


def mean_luma(picture):
    grey = picture.convert("L")
    return sum(grey.getdata()) / (grey.width * grey.height)


def count_colour(picture, colour):
    return sum(1 for pixel in picture.convert("RGB").getdata() if pixel == colour)


def page_number(picture, surface):
    """1 or 2: the first page has its first heading at the top left, where the second has nothing."""
    band = picture.convert("RGB").crop((24, 28, 160, 44))
    return 1 if any(pixel != surface for pixel in band.getdata()) else 2


class WinuiGalleryTest(unittest.TestCase):
    def test_the_audit_sees_tiles_buttons_and_switches_and_no_fault(self):
        with vytest.Desktop() as desktop, vytest.WindowHome(desktop) as home:
            vytest.lone_tray(home)
            folder = os.path.join(home.path, "A")
            code, _, err = home.run("--gallery", "--probe=15", "--audit", "--audit-dir=" + folder,
                                    timeout=120)
            self.assertEqual(code, 0, err[-4000:])
            with open(os.path.join(folder, "01-menu-open-gallery.winui.json"), encoding="utf-8") as f:
                snapshot = json.load(f)
        self.assertEqual(snapshot["width"], 360)
        items = snapshot["items"]
        # The first question is Mode: its answers are tiles of one width on one line.
        questions = {}
        for item in items:
            if item["type"] == "VyTile" and "/VyChoice" in item["path"]:
                questions.setdefault(item["path"].split("/VyChoice")[0] + "/VyChoice" +
                                     item["path"].split("/VyChoice")[1].split("/")[0], []).append(item)
        mode = questions[min(questions)]
        self.assertEqual(len(mode), 3, questions.keys())
        self.assertEqual({tile["w"] for tile in mode}, {96.0})
        self.assertEqual(len({tile["y"] for tile in mode}), 1)
        buttons = [item for item in items if item["type"] == "VyButton"]
        self.assertGreaterEqual(len(buttons), 8)
        self.assertEqual({button["h"] for button in buttons}, {32.0})
        self.assertTrue([button for button in buttons if button["w"] == 32.0], "the wordless button is square")
        switches = [item for item in items if item["type"] == "VySwitch"]
        self.assertGreaterEqual(len(switches), 3)
        self.assertEqual({(switch["w"], switch["h"]) for switch in switches}, {(40.0, 20.0)})
        gallery = [r for r in vytest.audit_records(err) if "-gallery" in r]
        self.assertTrue(gallery, err[-4000:])
        self.assertFalse([r for r in gallery for finding in FINDINGS if (" %s x" % finding) in r], gallery)

    def test_it_follows_the_machines_light_setting_and_accent_while_it_runs(self):
        with vytest.Desktop() as desktop, vytest.WindowHome(desktop) as home:
            vytest.lone_tray(home)
            tray = home.start("--gallery")
            try:
                window = vytest.wait_gallery(desktop)
                self.assertTrue(window)
                geometry = desktop.geometry(window)
                self.assertEqual(geometry[:3], (0, 0, 360))
                box = vytest.page_box(geometry)
                # A pointer in the window holds the first page and its state.
                desktop.tool("xdotool", "mousemove", "300", "10")
                self.assertTrue(desktop.wait_window(
                    lambda: desktop.grab(box).convert("RGB").getpixel((0, 0)) == DARK_SURFACE))
                self.assertLess(mean_luma(desktop.grab(box)), 80)
                home.set_registry_value(ACCENT_KEY, "AccentPalette", [v for entry in RAMP for v in entry + (0,)])
                home.set_registry_value(vytest.PERSONALIZE, "AppsUseLightTheme", 1)
                # The light scheme takes the darker neighbour of the accent, for contrast on a light page.
                dark1 = RAMP[4]
                self.assertTrue(desktop.wait_window(
                    lambda: desktop.grab(box).convert("RGB").getpixel((0, 0)) == LIGHT_SURFACE))
                # The colours ease over; the picture is taken again until they have arrived.
                picture = desktop.wait_window(lambda: (lambda p: p if mean_luma(p) > 180 and count_colour(p, dark1) > 2000
                                                       else None)(desktop.grab(box))) or desktop.grab(box)
                self.assertGreater(mean_luma(picture), 180)
                self.assertGreater(count_colour(picture, dark1), 2000, "the chosen tile and the on switch")
                vytest.keep_picture(picture, "accent-light")
            finally:
                self.assertEqual(tray.stop(), 0, "\n".join(tray.err_lines[-40:]))

    def test_high_contrast_shows_the_application_palette(self):
        with vytest.Desktop() as desktop, vytest.WindowHome(desktop, {"highContrast": True}) as home:
            vytest.lone_tray(home)
            tray = home.start("--gallery")
            try:
                window = vytest.wait_gallery(desktop)
                self.assertTrue(window)
                box = vytest.page_box(desktop.geometry(window))
                desktop.tool("xdotool", "mousemove", "300", "10")
                self.assertTrue(desktop.wait_window(
                    lambda: desktop.grab(box).convert("RGB").getpixel((0, 0)) == PALETTE_WINDOW))
                # The words are the palette's window text: black.
                picture = desktop.wait_window(lambda: (lambda p: p if count_colour(p, (0, 0, 0)) > 500 else None)(
                    desktop.grab(box).convert("RGB"))) or desktop.grab(box).convert("RGB")
                vytest.keep_picture(picture, "high-contrast")
                self.assertGreater(count_colour(picture, (0, 0, 0)), 500)
            finally:
                self.assertEqual(tray.stop(), 0, "\n".join(tray.err_lines[-40:]))

    def pages(self, gfx, scheme, machine, surface, wanted=(1, 2)):
        """The gallery's pages on one graphics path, each in its own state and checked against its
        reference; the log. On the OpenGL path the end is not checked for leaks: Mesa's driver,
        unloaded by then, leaves blocks the leak check cannot name."""
        opengl = gfx == "hardware"
        with vytest.Desktop() as desktop, vytest.WindowHome(desktop, machine) as home:
            vytest.lone_tray(home)
            tray = home.start("--gallery", "--gfx=" + gfx)
            try:
                window = vytest.wait_gallery(desktop)
                self.assertTrue(window)
                box = vytest.page_box(desktop.geometry(window))
                self.assertTrue(desktop.wait_window(
                    lambda: desktop.grab(box).convert("RGB").getpixel((0, 0)) == surface), "the gallery draws")
                for number in wanted:
                    matches, share, _ = vytest.wait_gallery_page(
                        desktop, box, lambda p: page_number(p, surface) == number,
                        "gallery-winui-%s-%s-page%d" % (gfx, scheme, number))
                    self.assertTrue(matches, (gfx, scheme, number, share))
            finally:
                code = tray.stop()
            if not opengl:
                self.assertEqual(code, 0, "\n".join(tray.err_lines[-40:]))
        return "\n".join(tray.err_lines)

    def test_each_page_dark_and_light_and_one_on_the_default_path(self):
        runs = (("raster", "dark", None, DARK_SURFACE, (1, 2)), ("raster", "light", light_machine(), LIGHT_SURFACE, (1, 2)),
                ("hardware", "dark", WITH_D3D, DARK_SURFACE, (1,)))
        for gfx, scheme, machine, surface, wanted in runs:
            log = self.pages(gfx, scheme, machine, surface, wanted)
            self.assertFalse(vytest.qml_warnings(log), log[-4000:])


if __name__ == "__main__":
    unittest.main()
