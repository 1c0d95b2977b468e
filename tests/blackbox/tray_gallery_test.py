"""The component gallery on a private X server. `Vymora --skin=mac --gallery` shows "Skin gallery" at the
top left, as wide as the popup, on the skin's opaque surface, and every 2.5 s flips its components and
turns the page, unless a pointer rests in it. With the probe and the audit, every step audits it too: it
holds every component's words and has no layout fault. Each page is kept for review on both graphics
paths; on the default (OpenGL) path the glyphs of the buttons are tinted by the effects."""
import json
import os
import re
import unittest

import vytest

SURFACE = (30, 30, 32)
# A QML warning names the file and line it comes from.
# A machine with a Direct3D device, so that --gfx=hardware takes the default (OpenGL) path.
WITH_D3D = {"faults": {}}
FINDINGS = ("clipped", "overflow", "truncated", "collapsed", "overlap")
WORDS = ("Heading one", "Body: the quick brown fox", "Switch, on", "Switch, off", "Standard", "Accent", "Subtle",
         "With a glyph", "Mirror This Mac", "Use As Separate Display", "Best for ZT-4", "Clipboard synchronisation",
         "Larger Text", "More Space", "Connect your ZT-4", "Connect VNC Client", "v26.8.14", "Exit")


def start_gallery(home, *options, env=None):
    return home.start("--skin=mac", "--gallery", *options, env=env)


def page_number(picture):
    """1 or 2: the first page has nothing right of its heading, the second its brightness slider there."""
    return 1 if picture.convert("RGB").getpixel((250, 12)) == SURFACE else 2


class GalleryTest(unittest.TestCase):
    def test_it_sits_at_the_corner_and_turns_its_pages_unless_read(self):
        with vytest.Desktop() as desktop, vytest.WindowHome(desktop) as home:
            vytest.lone_tray(home)
            tray = start_gallery(home)
            try:
                window = vytest.wait_gallery(desktop)
                self.assertTrue(window)
                geometry = desktop.geometry(window)
                self.assertEqual(geometry[:3], (0, 0, 298))
                box = vytest.page_box(geometry)
                drawn = desktop.wait_window(lambda: desktop.grab(box).convert("RGB").getpixel((0, 0)) == SURFACE)
                self.assertTrue(drawn, "the gallery draws its surface")
                first = desktop.grab(box)
                self.assertIsNotNone(vytest.wait_page_turn(desktop, box, first), "the page turns by itself")
                # Held, the picture stays as it is for longer than a turn takes (2.5 s); a turn already
                # under way as the pointer came in may still land first.
                desktop.tool("xdotool", "mousemove", "100", "100")
                held = vytest.wait_still(lambda: desktop.grab(box), 4.0)
                self.assertIsNotNone(held, "a pointer in the window holds it")
            finally:
                self.assertEqual(tray.stop(), 0, "\n".join(tray.err_lines[-40:]))
            log = "\n".join(tray.err_lines)
            self.assertEqual(vytest.audit_records(log), [], "the gallery alone audits nothing")
            for fault in ("failed to load qrc:/qml/Gallery.qml", "no picture called", "no traced outline"):
                self.assertNotIn(fault, log)

    def test_the_audit_finds_every_component_and_no_fault(self):
        with vytest.Desktop() as desktop, vytest.WindowHome(desktop) as home:
            vytest.lone_tray(home)
            folder = os.path.join(home.path, "A")
            code, _, err = home.run("--skin=mac", "--gallery", "--probe=15", "--audit", "--audit-dir=" + folder,
                                    timeout=120)
            self.assertEqual(code, 0, err[-4000:])
            with open(os.path.join(folder, "01-menu-open-gallery.mac.json"), encoding="utf-8") as f:
                snapshot = json.load(f)
            texts = {item.get("text") for item in snapshot["items"]}
            for word in WORDS:
                self.assertIn(word, texts)
            gallery = [r for r in vytest.audit_records(err) if "-gallery" in r]
            # The flat skin's switch is the style's own drawing, whose off state the control check finds
            # faint; every other kind of finding makes the gallery unclean.
            faults = [r for r in gallery if r.startswith("W ") and not r.startswith("W     ") and " control x" not in r]
            self.assertTrue(any(r.endswith("01-menu-open-gallery: clean") for r in gallery) or not faults, gallery)
            for record in gallery:
                for finding in FINDINGS:
                    self.assertNotIn(finding, record)
            control = re.compile(r'" (edge|mark) #[0-9a-f]{6} on #')
            for fault in ("Gallery.qml", "no picture called", "no traced outline"):
                self.assertFalse([line for line in err.splitlines()
                                  if fault in line and (" W " in line or " E " in line) and not control.search(line)])

    def pages(self, gfx, machine=None):
        """Both pages of the gallery on one graphics path, kept for review; (first, second, log). On the
        OpenGL path the end is not checked for leaks: Mesa's driver, unloaded by then, leaves blocks
        the leak check cannot name (and full unwinding makes its rendering far too slow)."""
        opengl = gfx == "hardware"
        with vytest.Desktop() as desktop, vytest.WindowHome(desktop, machine) as home:
            vytest.lone_tray(home)
            tray = start_gallery(home, "--gfx=" + gfx, env={} if opengl else None)
            try:
                window = vytest.wait_gallery(desktop)
                self.assertTrue(window)
                box = vytest.page_box(desktop.geometry(window))
                drawn = desktop.wait_window(lambda: desktop.grab(box).convert("RGB").getpixel((0, 0)) == SURFACE)
                self.assertTrue(drawn, "the gallery draws its surface")
                # Each page is seen in its own state: the first with the components as they start, the
                # second with them flipped.
                pages = {}
                for number in (1, 2):
                    matches, share, pages[number] = vytest.wait_gallery_page(
                        desktop, box, lambda p: page_number(p) == number, "gallery-mac-%s-page%d" % (gfx, number))
                    self.assertTrue(matches, (gfx, number, share))
            finally:
                code = tray.stop()
            if not opengl:
                self.assertEqual(code, 0, "\n".join(tray.err_lines[-40:]))
        return pages[1], pages[2], "\n".join(tray.err_lines)

    def test_each_page_on_both_paths_with_effects_on_the_default_one(self):
        flat, flat_end, flat_log = self.pages("raster")
        lit, lit_end, lit_log = self.pages("hardware", WITH_D3D)
        self.assertIn(" effects=0", flat_log)
        self.assertIn(" effects=1", lit_log)
        for log in (flat_log, lit_log):
            self.assertFalse(vytest.qml_warnings(log), log[-4000:])
        # A tooth of the first glyph button's gear: white as drawn on the software path, tinted on the
        # default one to the button's words, the skin's text (87 % white over the dark face).
        gear = (44 + 9, 431 + 5)
        self.assertGreater(min(flat.getpixel(gear)), 240)
        self.assertLess(max(lit.getpixel(gear)), 235)
        self.assertGreater(min(lit.getpixel(gear)), 180)
        # Just above the Exit button's pill at the end of the last page: the bare surface without
        # effects, the mist's glow with them.
        above_exit = (266, 1016)
        self.assertEqual(flat_end.getpixel(above_exit), SURFACE)
        self.assertGreater(lit_end.getpixel(above_exit)[0], SURFACE[0] + 3)


if __name__ == "__main__":
    unittest.main()
