"""The stage on a private X server: `Vymora --stage-shoot=D --audit-dir=A` walks every staged state,
writes each one's pictures and snapshot, quits by itself and starts no server, with a plain tray
running beside it; walks repeated under one skin, scheme and graphics path write the same pictures,
byte for byte, none of them flat; the software and OpenGL paths stage the same layout; texts and
controls stand out in both skins and schemes; `Vymora --stage` shows the picker, whose rows stage a
state on a click. The pictures are kept for review.

The repeated walks cover each skin, scheme and path in four combinations, two walks each. Two
settings widen them: VYMORA_STAGE_WALKS (walks per combination, at least 2) and VYMORA_STAGE_COMBOS
(a comma-separated list of skin-scheme-path names such as "mac-light-opengl", or "all" for the eight).
The whole sweep, five walks of every combination, is one command from the build folder:

    VYMORA_STAGE_WALKS=5 VYMORA_STAGE_COMBOS=all ctest -R blackbox.tray_stage_test --output-on-failure
"""
import concurrent.futures
import json
import os
import unittest

import vytest

POPUP_STATES = ["idle", "one-client", "client-with-warmth", "client-in-portrait", "two-clients",
                "no-display-driver", "arm-pc", "usb-driver-missing", "usb-access-denied", "usb-switch-refused",
                "usb-dropped-mid-stream", "usb-streaming", "no-beacon", "overlong-fault-text"]
DIALOG_STATES = ["port-taken-by-an-app", "port-taken-by-another-user", "two-copies-of-the-app",
                 "app-open-in-another-account", "force-quit-failed", "force-quit-worked",
                 "driver-staged-not-bound", "driver-install-failed", "advanced-settings"]
SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
# Each dialog state's window, by its object name; a tree without the window's QML has no dialog to
# grab, and its states capture the screen alone.
DIALOG_WINDOWS = {"portconflict": "PortConflict.qml", "usbnotice": "UsbNotice.qml", "advanced": "Advanced.qml"}
SERVER_START = ("server binary not found", "started server", "failed to start server")
BACKGROUND = (0x1B, 0x1B, 0x1B)
PICKED = (0x2D, 0x4F, 0x7C)
POPUP_OPEN = "act popup open (second-instance)"
LOOP = " changed visibility "


def dialog_of(slug):
    """The object name of the window a dialog state shows."""
    if slug.startswith("driver-"):
        return "usbnotice"
    return "advanced" if slug.startswith("advanced") else "portconflict"


def near(pixel, colour, tolerance=6):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel[:3], colour))


def bands(image, test, left, right):
    """Runs of rows (first, last) in which some pixel between left and right passes test."""
    rgb = image.convert("RGB")
    found = []
    for y in range(rgb.height):
        hit = any(test(rgb.getpixel((x, y))) for x in range(left, right))
        if hit and found and found[-1][1] == y - 1:
            found[-1] = (found[-1][0], y)
        elif hit:
            found.append((y, y))
    return found


def row_titles(image):
    """The bands of the rows' bright titles, a descender's band joined to its line."""
    merged = []
    for band in bands(image, bright, 20, 200):
        if merged and band[0] - merged[-1][1] <= 4:
            merged[-1] = (merged[-1][0], band[1])
        else:
            merged.append(band)
    return merged


def bright(pixel):
    return min(pixel[:3]) > 200


def header_grey(pixel):
    return 100 < pixel[0] < 170 and abs(pixel[0] - pixel[2]) < 8


class StageShootTest(unittest.TestCase):
    def test_the_walk_writes_every_state_and_quits_beside_a_plain_tray(self):
        from PIL import Image
        with vytest.Desktop() as desktop, vytest.WindowHome(desktop) as home:
            vytest.lone_tray(home)
            shots = os.path.join(home.path, "shots")
            audit = os.path.join(home.path, "audit")
            stage = home.start("--stage-shoot=" + shots, "--audit-dir=" + audit)
            plain = None
            try:
                self.assertIsNotNone(stage.wait_stderr(lambda line: "stage 1/23 Idle" in line, timeout=60),
                                     stage.err_lines)
                # The stage holds no single-instance name: a plain start beside it takes it and runs.
                plain = home.start()
                self.assertIsNotNone(stage.wait_stderr(lambda line: "stage walk complete" in line, timeout=200),
                                     stage.err_lines)
                stage.drain(60)
                self.assertEqual(stage.proc.returncode, 0, stage.err_lines[-40:])
                self.assertIsNone(plain.proc.poll(), plain.err_lines)
            finally:
                stage.stop()
                if plain:
                    plain.stop()
            output = stage.out_lines + stage.err_lines
            for text in SERVER_START:
                self.assertFalse([line for line in output if text in line], text)
            files = set(os.listdir(shots))
            snapshots = set(os.listdir(audit))
            for slug in POPUP_STATES:
                stem = "stage-" + slug
                self.assertIn(stem + "-screen.png", files)
                self.assertTrue([name for name in snapshots if name.startswith(stem + ".")], (stem, snapshots))
            for slug in DIALOG_STATES:
                # The dialog is audited, the hidden popup is not.
                stem = "stage-" + slug
                self.assertIn(stem + "-screen.png", files)
                self.assertFalse([name for name in snapshots if name.startswith(stem + ".")], (stem, snapshots))
                self.assertTrue([name for name in snapshots if name.startswith("%s-%s." % (stem, dialog_of(slug)))],
                                (stem, snapshots))
            for slug in POPUP_STATES:
                self.assertIn("stage-%s-window.png" % slug, files)
                picture = Image.open(os.path.join(shots, "stage-%s-window.png" % slug))
                picture.load()
                vytest.keep_picture(picture, "stage-" + slug)
            for slug in DIALOG_STATES:
                self.assertNotIn("stage-%s-window.png" % slug, files)
                dialog = dialog_of(slug)
                if os.path.exists(os.path.join(SOURCE, "tray", "ui", "qml", DIALOG_WINDOWS[dialog])):
                    for kind in ("window", "screen"):
                        self.assertIn("stage-%s-%s-%s.png" % (slug, dialog, kind), files)
                screen = Image.open(os.path.join(shots, "stage-%s-screen.png" % slug))
                screen.load()
                self.assertEqual(screen.size, (1920, 1080))
                vytest.keep_picture(screen, "stage-" + slug)


PATHS = vytest.graphics_paths()


LIGHT = {"registry": {vytest.PERSONALIZE: {"AppsUseLightTheme": 1, "SystemUsesLightTheme": 1}}}
SKINS = ("winui", "mac")
SCHEMES = ("dark", "light")
# Each skin, scheme and path, and each pair of them, in four combinations. winui's switch glides; the
# translucent light surface comes out on the OpenGL path's screen as one colour.
COVERING = ("winui-dark-software", "winui-light-opengl", "mac-dark-opengl", "mac-light-software")


def combinations():
    """The combinations to walk, as (skin, scheme, path), from VYMORA_STAGE_COMBOS or the covering four."""
    chosen = os.environ.get("VYMORA_STAGE_COMBOS", "").strip()
    if chosen == "all":
        return [(skin, scheme, path) for skin in SKINS for scheme in SCHEMES for path in PATHS]
    names = [name.strip() for name in chosen.split(",") if name.strip()] or list(COVERING)
    found = []
    for name in names:
        parts = tuple(name.split("-"))
        if len(parts) != 3 or parts[0] not in SKINS or parts[1] not in SCHEMES or parts[2] not in PATHS:
            raise ValueError("VYMORA_STAGE_COMBOS: %r is not skin-scheme-path" % name)
        found.append(parts)
    return found


def walk_count():
    return max(2, int(os.environ.get("VYMORA_STAGE_WALKS", "2")))


def walk(path, skin, light=False):
    """One unattended walk on an X server of its own, light or dark: (every picture file it wrote, as
    its bytes, by file name, every snapshot by file name, its standard error)."""
    options, machine, env = PATHS[path]
    if light:
        machine = dict(machine or {}, **LIGHT)
    with vytest.Desktop() as desktop, vytest.WindowHome(desktop, machine) as home:
        vytest.lone_tray(home)
        shots = os.path.join(home.path, "shots")
        audit = os.path.join(home.path, "audit")
        code, _, err = home.run("--stage-shoot=" + shots, "--audit-dir=" + audit, "--skin=" + skin, *options,
                                env=env, timeout=280)
        if code != 0:
            raise AssertionError("the %s walk ended with %s: %s" % (path, code, err[-3000:]))
        pictures, snapshots = {}, {}
        for name in sorted(os.listdir(shots)):
            with open(os.path.join(shots, name), "rb") as f:
                pictures[name] = f.read()
        for name in sorted(os.listdir(audit)):
            if name.endswith(".json"):
                with open(os.path.join(audit, name), encoding="utf-8") as f:
                    snapshots[name] = json.load(f)
        return pictures, snapshots, err


def decoded(data):
    """The picture a PNG file's bytes hold, as RGBA."""
    import io
    from PIL import Image
    with Image.open(io.BytesIO(data)) as image:
        return image.convert("RGBA")


def placed(snapshot):
    """Each item of a snapshot by its path: where it is and how opaque (a rich text's words carry the
    theme's colours)."""
    return {item["path"]: (item["x"], item["y"], item["w"], item["h"], item["opacity"]) for item in snapshot["items"]}


class StageRepeatTest(unittest.TestCase):
    """Repeated walks of each chosen combination, two at a time."""

    @classmethod
    def setUpClass(cls):
        cls.combos = combinations()
        cls.count = walk_count()
        runs = [(combo, turn) for combo in cls.combos for turn in range(1, cls.count + 1)]
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            futures = {run: pool.submit(walk, run[0][2], run[0][0], run[0][1] == "light") for run in runs}
            cls.walks = {run: future.result() for run, future in futures.items()}

    def test_walks_of_one_combination_write_the_same_pictures_and_none_flat(self):
        for combo in self.combos:
            name = "-".join(combo)
            first, _, _ = self.walks[(combo, 1)]
            for slug in POPUP_STATES + DIALOG_STATES:
                self.assertIn("stage-%s-screen.png" % slug, first, (name, slug))
            # Every picture of the first walk decodes whole; a later walk's file of the same bytes does too.
            for picture in first.values():
                decoded(picture)
            for turn in range(1, self.count + 1):
                pictures, _, log = self.walks[(combo, turn)]
                self.assertFalse([line for line in log.splitlines() if "screen shot failed" in line], (name, turn))
                # Every state is shot at its window's rest, not when a wait runs out.
                self.assertFalse([line for line in log.splitlines() if "gave up waiting" in line], (name, turn))
                # The walk opens and closes its windows on purpose, however quickly: no visibility loop.
                self.assertFalse([line for line in log.splitlines() if LOOP in line], (name, turn))
                if turn == 1:
                    continue
                self.assertEqual(sorted(first), sorted(pictures), (name, turn))
                for picture_name, picture in first.items():
                    with self.subTest(combination=name, walk=turn, picture=picture_name):
                        # Files of the same bytes hold the same picture: only files that differ are
                        # decoded, to compare their pixels.
                        again = pictures[picture_name]
                        if again == picture:
                            continue
                        picture, again = decoded(picture), decoded(again)
                        same = picture.size == again.size and picture.tobytes() == again.tobytes()
                        if not same:
                            stem = "%s-%s" % (name, picture_name[:-4])
                            vytest.keep_picture(picture, stem + "-1")
                            vytest.keep_picture(again, "%s-%d" % (stem, turn))
                        self.assertTrue(same, "walk %d differs from the first" % turn)

    def test_both_paths_stage_the_same_layout(self):
        for skin in SKINS:
            firsts = {}
            for combo in self.combos:
                if combo[0] == skin:
                    firsts.setdefault(combo[2], self.walks[(combo, 1)][1])
            if len(firsts) < 2:
                continue
            software, opengl = firsts["software"], firsts["opengl"]
            self.assertEqual(sorted(software), sorted(opengl), skin)
            for name, snapshot in software.items():
                with self.subTest(skin=skin, snapshot=name):
                    ours, theirs = placed(snapshot), placed(opengl[name])
                    shared = sorted(set(ours) & set(theirs))
                    self.assertTrue(shared)
                    self.assertEqual([(path, ours[path]) for path in shared],
                                     [(path, theirs[path]) for path in shared])

    def test_texts_and_controls_stand_out_in_every_skin(self):
        for combo in self.combos:
            _, _, log = self.walks[(combo, 1)]
            for kind in (" contrast x", " control x"):
                self.assertFalse([line for line in log.splitlines() if kind in line], ("-".join(combo), kind))


class StagePickerTest(unittest.TestCase):
    def picker(self, desktop):
        found = desktop.wait_window(lambda: desktop.search("--name", "^Tray stage$"), timeout=60)
        self.assertTrue(found)
        return found[0]

    def shot(self, desktop, geometry):
        x, y, w, h = geometry
        return desktop.grab((x, y, x + w, y + h))

    def wait_rendered(self, desktop, geometry):
        """The picker's picture once its rows are drawn."""
        titles = []
        for _ in range(100):
            picture = self.shot(desktop, geometry)
            titles = row_titles(picture)
            if len(titles) >= 14:
                return picture, titles
            desktop.wait_window(lambda: False, timeout=0.1)
        self.fail("the picker drew %d row titles" % len(titles))

    def click(self, desktop, geometry, title):
        x, y, _, _ = geometry
        desktop.tool("xdotool", "mousemove", str(x + 60), str(y + (title[0] + title[1]) // 2), "click", "1")

    def test_rows_stage_their_state_and_the_picked_one_turns_blue(self):
        with vytest.Desktop() as desktop, vytest.WindowHome(desktop) as home:
            vytest.lone_tray(home)
            tray = home.start("--stage")
            try:
                geometry = desktop.geometry(self.picker(desktop))
                self.assertEqual(geometry[:3], (40, 80, 340))
                self.assertLessEqual(geometry[3], 760)
                picture, titles = self.wait_rendered(desktop, geometry)
                # The header wraps inside the window: two lines above the first row, a clear margin
                # on the right.
                header = [band for band in bands(picture, header_grey, 0, 340) if band[1] < titles[0][0]]
                self.assertTrue(header)
                self.assertGreaterEqual(header[-1][1] - header[0][0], 20, header)
                self.assertFalse(bands(picture.crop((330, 0, 340, titles[0][0])), header_grey, 0, 10))
                self.assertTrue(near(picture.getpixel((5, geometry[3] - 5)), BACKGROUND))

                two_clients = titles[4]
                self.click(desktop, geometry, two_clients)
                self.assertIsNotNone(tray.wait_stderr(lambda line: line.endswith(POPUP_OPEN), timeout=30),
                                     tray.err_lines)
                self.assertIsNotNone(tray.wait_stdout(lambda line: "setClients: 0 -> 2" in line, timeout=30))
                picked = None
                for _ in range(50):
                    picked = self.shot(desktop, geometry)
                    if near(picked.getpixel((14, two_clients[0])), PICKED):
                        break
                    desktop.wait_window(lambda: False, timeout=0.1)
                self.assertTrue(near(picked.getpixel((14, two_clients[0])), PICKED))
                self.assertTrue(near(picked.getpixel((14, titles[3][0])), BACKGROUND))
                vytest.keep_picture(picked, "picker")

                # Picking the row again stages it again.
                self.click(desktop, geometry, two_clients)
                self.assertIsNotNone(tray.wait_stdout(lambda line: "setClients: 0 -> 2" in line, timeout=30))

                # A conflict state has no lines: after One client its dialog comes over a count of 0,
                # and the popup is not opened.
                self.click(desktop, geometry, titles[1])
                self.assertIsNotNone(tray.wait_stdout(lambda line: "setClients: 0 -> 1" in line, timeout=30))
                opened = len([line for line in tray.err_lines if line.endswith(POPUP_OPEN)])
                self.click(desktop, geometry, titles[12])
                self.assertIsNotNone(tray.wait_stdout(lambda line: "setClients: 1 -> 0" in line, timeout=30))
                tray.wait_stderr(lambda line: False, timeout=2)
                self.assertEqual(len([line for line in tray.err_lines if line.endswith(POPUP_OPEN)]), opened)
                tray.wait_stdout(lambda line: False, timeout=1)
                counts = [line for line in tray.out_lines if "setClients:" in line]
                self.assertTrue(counts[-1].endswith("-> 0"), counts)
            finally:
                tray.stop()
            for text in SERVER_START:
                self.assertFalse([line for line in tray.out_lines + tray.err_lines if text in line], text)


if __name__ == "__main__":
    unittest.main()
