"""The Advanced window on a private X server, opened by the scripted run (`--probe=15 --probe-shots=S
--audit-dir=A`): its size (the settings page on the 4-pixel grid within its room, the flat sheet 710
wide), the texts its snapshot lists with and without compatibility mode, an opaque flat sheet whose
texts pass the contrast check, and no clipped, overflowing or truncated item. The tray runs alone, with
no server beside it; the shots are kept for review with references."""
import json
import os
import unittest

import vytest

WINUI_TEXTS = ("Advanced", "Launch Halvorne Vare at sign in", "Non-changing mouse pointer appearance",
               "Show mouse pointer shadow", "Alternate maximum text size display mode", "Port",
               "Render the cursor on this PC", "Debug using external clients", "Cancel", "Apply")
WINUI_COMPAT_TEXTS = ("Smart compression", "Color", "Swap Windows and Alt", "Clipboard synchronisation",
                      "Sticky Keys", "Precision scrolling", "Reverse vertical scrolling")
MAC_TEXTS = ("Advanced", "Open Halvorne Vare at login", "Debug using external VNC client", "Disable cursor shadow",
             "Use experimental video codec", "Port", "Cancel", "Apply")
MAC_COMPAT_TEXTS = ("Disable smart compression", "Grayscale", "Swap Command and Option", "Precision scrolling")
COMPAT = ("--set", "server/compatibilityMode=true")
# The 1080-pixel screen less the room's edge of 17 above and below, down to the grid.
ROOM_HEIGHT = 1044


class AdvancedProbeTest(unittest.TestCase):
    def probe(self, *options, machine=None):
        """One scripted run; (the Advanced window's grab, the texts of its snapshot, its audit records, its
        snapshot's items)."""
        from PIL import Image
        with vytest.Desktop() as desktop, vytest.WindowHome(desktop, machine) as home:
            vytest.lone_tray(home)
            shots = os.path.join(home.path, "shots")
            audit = os.path.join(home.path, "audit")
            code, _, err = home.run("--probe=15", "--probe-shots=" + shots, "--audit-dir=" + audit, *options,
                                    timeout=120)
            self.assertEqual(code, 0, err)
            self.assertNotIn("could not build the Advanced window", err)
            grab = Image.open(os.path.join(shots, "03-advanced-window.png"))
            grab.load()
            snapshot = [name for name in os.listdir(audit) if name.startswith("03-advanced.")]
            self.assertEqual(len(snapshot), 1, os.listdir(audit))
            with open(os.path.join(audit, snapshot[0]), encoding="utf-8") as f:
                items = json.load(f)["items"]
            texts = {item["text"] for item in items if "text" in item}
            records = [r for r in vytest.audit_records(err) if " 03-advanced " in r + " "]
            # The window's lists, each audited open under the window's step and the list box's name.
            lists = [r for r in vytest.audit_records(err) if " 03-advanced-" in r]
            return grab, texts, records, items, lists

    def check_against_reference(self, grab, name):
        matches, share = vytest.check_picture(grab.convert("RGB"), "advanced-" + name)
        self.assertTrue(matches, "%s matches its reference on %.4f of its pixels" % (name, share))

    def assert_cleared_to_its_skin(self, grab, name):
        # The software scene graph composes no translucent window: the page clears to its skin's opaque
        # fill, and a frame at a new size (rows a switch adds) shows nothing of what lies behind.
        self.assertEqual(grab.convert("RGBA").getchannel("A").getextrema(), (255, 255), name)

    def assert_no_lost_item(self, records):
        # Nor a control that cannot be told from the page: a box, disc or field without a visible edge.
        for kind in ("clipped", "overflow", "truncated", "control"):
            self.assertFalse([r for r in records if (" %s x" % kind) in r], records)

    def test_the_settings_page_fits_its_room_on_the_grid(self):
        for options, name in (((), "winui-dark"), (COMPAT, "winui-dark-compat")):
            grab, texts, records, items, _ = self.probe(*options)
            self.assertEqual(grab.size[0], 640, name)
            self.assert_cleared_to_its_skin(grab, name)
            self.assertEqual(grab.size[1] % 4, 0, grab.size)
            self.assertLessEqual(grab.size[1], ROOM_HEIGHT)
            for text in WINUI_TEXTS:
                self.assertIn(text, texts, name)
            for text in WINUI_COMPAT_TEXTS:
                self.assertEqual(text in texts, bool(options), (text, name))
            self.assert_no_lost_item(records)
            # The style's own controls take the dark skin's colours: no white box on the dark page.
            for kind in ("TextField", "ComboBox") if options else ("TextField",):
                box = [i for i in items if i["type"] == kind][0]
                inside = grab.convert("L").crop((box["x"] + 4, box["y"] + 4, box["x"] + box["w"] - 4,
                                                 box["y"] + box["h"] - 4))
                self.assertLess(sum(inside.getdata()) / (inside.width * inside.height), 96, (name, kind))
            self.check_against_reference(grab, name)

    def test_the_light_page_keeps_its_texts(self):
        light = {"registry": {vytest.PERSONALIZE: {"AppsUseLightTheme": 1, "SystemUsesLightTheme": 1}}}
        for options, name in (((), "winui-light"), (COMPAT, "winui-light-compat")):
            grab, texts, records, _, _ = self.probe(*options, machine=light)
            self.assert_cleared_to_its_skin(grab, name)
            for text in WINUI_TEXTS:
                self.assertIn(text, texts, name)
            self.assert_no_lost_item(records)
            self.check_against_reference(grab, name)

    def test_the_flat_sheet_is_opaque_and_readable(self):
        for options, name in ((("--skin=mac",), "mac"), (("--skin=mac",) + COMPAT, "mac-compat")):
            grab, texts, records, _, _ = self.probe(*options)
            self.assertEqual(grab.size[0], 710, name)
            for text in MAC_TEXTS:
                self.assertIn(text, texts, name)
            for text in MAC_COMPAT_TEXTS:
                self.assertEqual(text in texts, "compat" in name, (text, name))
            alpha = grab.convert("RGBA").getchannel("A")
            self.assertEqual(alpha.getextrema(), (255, 255), name + ": the page is opaque")
            self.assertFalse([r for r in records if " contrast x" in r], records)
            self.assert_no_lost_item(records)
            self.check_against_reference(grab, name)

    def test_the_open_color_list_can_be_read_in_every_look(self):
        # The audit opens the Color list and measures each item's words on it; the flat sheet answers
        # the question with radio buttons and opens no list.
        light = {"registry": {vytest.PERSONALIZE: {"AppsUseLightTheme": 1, "SystemUsesLightTheme": 1}}}
        for options, machine, name in (((), None, "winui-dark"), ((), light, "winui-light"),
                                       (("--skin=mac",), None, "mac")):
            lists = self.probe(*(COMPAT + options), machine=machine)[4]
            summaries = [r for r in lists if r.startswith("I 03-advanced-adv.colorMode ") and " items=" in r]
            self.assertEqual(len(summaries), 0 if name == "mac" else 1, (name, lists))
            self.assertFalse([r for r in lists if " contrast x" in r], (name, lists))


if __name__ == "__main__":
    unittest.main()
