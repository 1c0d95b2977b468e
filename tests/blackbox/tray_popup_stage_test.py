"""The popup in every state the stage stages, on private X servers: `Vymora --stage-shoot=D
--audit-dir=A` on a lone tray (no server beside it), under both skins with a dark taskbar, under winui
with a light one, and under winui with compatibility mode on and the resolution left to the system.
Each state's layout snapshot says what it shows; its audit has no layout fault, its picture is as high
as its content, its snapshot matches the reference kept in tests/audit and its picture the one in
tests/pictures (both written with VYMORA_UPDATE_PICTURES=1). Only the windows on view are audited,
the Advanced window among them, and no text or control is hard to see. The runs go two at a time,
each on its own X server."""
import concurrent.futures
import json
import os
import shutil
import unittest

import vytest

vytest.enter_private_network()

# The staged popups' layout snapshots, kept as references for --audit-diff=.
AUDIT_REFERENCES = os.path.join(os.path.dirname(vytest.PICTURES), "audit")
LIGHT = {"registry": {vytest.PERSONALIZE: {"AppsUseLightTheme": 1, "SystemUsesLightTheme": 1}}}
# name: (skin, machine, further options, whether its snapshots are the references)
RUNS = {
    "winui": ("winui", None, (), True),
    "mac": ("mac", None, (), True),
    "winui-light": ("winui", LIGHT, (), False),
    "compat": ("winui", None, ("--set", "server/compatibilityMode=true", "--set", "display/resEnable=false"), False),
}
# A snapshot keeps a text's first 64 characters.
ARM_TEXT = "Changing resolution within the app isn't available on your PC with ARM-based processor."[:64]
NO_DRIVER_TEXT = "Changing resolution within the app needs the Halvorne Vare display driver"[:64]
# The mode answers in each skin's words.
MODES = {"winui": ("Mirror this PC", "Separate display"), "mac": ("Mirror This Mac", "Use As Separate Display")}
FOOTNOTE = "Not shown? Try address"


def types(snapshot, name):
    return [item for item in snapshot["items"] if item["type"] == name]


class StageRun:
    """One unattended stage walk. By slug, for each state that shows the popup: its snapshot, its
    window picture (kept for review), and, for a reference run, what --audit-diff= said against the
    reference (exit code, output); the audit records of the whole walk, and the names of the windows
    it drew."""

    def __init__(self, name):
        from PIL import Image
        skin, machine, options, reference = RUNS[name]
        self.skin = skin
        self.snapshots, self.pictures, self.diffs = {}, {}, {}
        with vytest.Desktop() as desktop, vytest.WindowHome(desktop, machine) as home:
            vytest.lone_tray(home)
            shots = os.path.join(home.path, "shots")
            audit = os.path.join(home.path, "audit")
            code, _, err = home.run("--stage-shoot=" + shots, "--audit-dir=" + audit, "--skin=" + skin, *options,
                                    timeout=280)
            if code != 0:
                raise AssertionError("the %s stage ended with %s: %s" % (name, code, err[-3000:]))
            self.records = vytest.audit_records(err)
            self.drawn = set()
            for file in sorted(os.listdir(shots)):
                if not file.endswith("-window.png"):
                    continue
                stem = file[:-len("-window.png")]
                self.drawn.add(stem)
                snapshot_path = os.path.join(audit, "%s.%s.json" % (stem, skin))
                with open(snapshot_path, encoding="utf-8") as f:
                    snapshot = json.load(f)
                if not [item for item in snapshot["items"] if item["file"] == "Tray.qml"]:
                    continue  # a dialog the stage shows instead of the popup
                slug = stem[len("stage-"):]
                image = Image.open(os.path.join(shots, file))
                image.load()
                vytest.keep_picture(image, "%s-%s" % (stem, name))
                self.snapshots[slug], self.pictures[slug] = snapshot, image
                if reference:
                    self.diffs[slug] = self.diff(home, snapshot_path)

    @staticmethod
    def diff(home, snapshot_path):
        reference = os.path.join(AUDIT_REFERENCES, os.path.basename(snapshot_path))
        if os.environ.get(vytest.UPDATE_PICTURES) == "1":
            os.makedirs(AUDIT_REFERENCES, exist_ok=True)
            shutil.copyfile(snapshot_path, reference)
        code, out, err = home.run("--audit-diff=%s,%s" % (reference, snapshot_path))
        return code, out.decode("utf-8", "replace") + "\n".join(vytest.audit_records(err))


def option_box(snapshot, text):
    """The rectangle (left, top, right, bottom) of the mode or resolution option labelled text: the
    row of a radio option, or the column of a tile and its caption."""
    label = [item for item in snapshot["items"] if item.get("text") == text][0]
    by_path = {item["path"]: item for item in snapshot["items"]}
    path = label["path"]
    while "/" in path.strip("/"):
        path = path.rsplit("/", 1)[0]
        item = by_path.get(path)
        if item and (item["type"] == "VyRadio" or item["type"] == "ColumnLayout"):
            return item["x"], item["y"], item["x"] + item["w"], item["y"] + item["h"]
    raise AssertionError("no option holds %r" % text)


def mean_luma(image):
    grey = image.convert("L")
    return sum(grey.getdata()) / (grey.width * grey.height)


class StagedPopupTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            futures = {name: pool.submit(StageRun, name) for name in RUNS}
            cls.runs = {name: future.result() for name, future in futures.items()}

    def test_each_staged_state_shows_what_it_names(self):
        for skin in ("winui", "mac"):
            with self.subTest(skin=skin):
                popups = self.runs[skin].snapshots
                for slug, snapshot in popups.items():
                    self.assertIn("v26.8.14", vytest.snapshot_texts(snapshot), slug)
                idle = vytest.snapshot_texts(popups["idle"])
                for text in ("Halvorne Vare", "Ready", "Connect your ZT-4"):
                    self.assertIn(text, idle)
                self.assertTrue(types(popups["idle"], "VySwitch"))
                self.assertTrue([t for t in idle if FOOTNOTE in t and "192.168.40.12" in t], idle)
                if skin == "winui":
                    self.assertIn(FOOTNOTE + " 192.168.40.12", idle)
                self.assertFalse([t for t in vytest.snapshot_texts(popups["no-beacon"]) if FOOTNOTE in t])
                for slug in ("one-client", "two-clients"):
                    shown = vytest.snapshot_texts(popups[slug])
                    for text in ("Halvorne ZT-4", "Connected", "Mode") + MODES[skin]:
                        self.assertIn(text, shown, slug)
                    self.assertEqual(types(popups[slug], "VySwitch"), [], slug)
                    self.assertEqual(len(types(popups[slug], "VySlider")), 1, slug)
                self.assertEqual(len(types(popups["client-with-warmth"], "VySlider")), 2)
                self.assertIn(NO_DRIVER_TEXT, vytest.snapshot_texts(popups["no-display-driver"]))
                arm = vytest.snapshot_texts(popups["arm-pc"])
                self.assertIn(ARM_TEXT, arm)
                self.assertNotIn("Mode", arm)
                self.assertIn("Install the USB driver", vytest.snapshot_texts(popups["usb-driver-missing"]))
                self.assertIn("USB connection isn't available", vytest.snapshot_texts(popups["usb-access-denied"]))
                streaming = vytest.snapshot_texts(popups["usb-streaming"])
                for title in ("Install the USB driver", "USB connection isn't available"):
                    self.assertNotIn(title, streaming)

    def test_every_staged_state_is_shot_whole_at_its_own_height(self):
        for name in ("winui", "mac", "winui-light"):
            run = self.runs[name]
            self.assertEqual(len(run.snapshots), 14, sorted(run.snapshots))
            for slug, snapshot in run.snapshots.items():
                with self.subTest(run=name, state=slug):
                    self.assertEqual(vytest.layout_faults(run.records, "stage-" + slug), [])
                    self.assertEqual(run.pictures[slug].size, (snapshot["width"], snapshot["height"]))
                    column = [item for item in snapshot["items"] if item["path"] == "/ColumnLayout"][0]
                    self.assertEqual(column["h"], snapshot["height"], "the content fills the window")
                    if slug in run.diffs:
                        code, said = run.diffs[slug]
                        self.assertEqual(code, 0, "differs from its reference: " + said)

    def test_every_staged_picture_matches_its_reference(self):
        for name in ("winui", "mac", "winui-light"):
            for slug, picture in sorted(self.runs[name].pictures.items()):
                with self.subTest(run=name, state=slug):
                    matches, share = vytest.check_picture(picture, "popup-stage-%s-%s" % (slug, name))
                    self.assertTrue(matches, share)

    def test_only_windows_on_view_are_audited_and_every_text_and_control_stands_out(self):
        for name, run in self.runs.items():
            with self.subTest(run=name):
                # A window's audit begins with its size line; a hidden one has no picture of its own.
                audited = {record.split()[1] for record in run.records
                           if record.startswith("I ") and " items=" in record}
                self.assertIn("stage-advanced-settings-advanced", audited)
                self.assertIn("stage-port-taken-by-an-app-portconflict", audited)
                self.assertEqual(sorted(audited - run.drawn), [])
                for kind in (" contrast x", " control x"):
                    self.assertFalse([record for record in run.records if kind in record], kind)

    def test_a_light_taskbar_gives_the_light_popup(self):
        for slug in ("idle", "one-client"):
            dark, light = self.runs["winui"], self.runs["winui-light"]
            self.assertEqual(light.snapshots[slug]["height"], dark.snapshots[slug]["height"], slug)
            self.assertGreater(mean_luma(light.pictures[slug]), mean_luma(dark.pictures[slug]) + 100, slug)

    def test_the_portrait_tablet_picture_only_under_mac(self):
        for skin, differs in (("mac", True), ("winui", False)):
            with self.subTest(skin=skin):
                run = self.runs[skin]
                crops = [run.pictures[slug].crop(option_box(run.snapshots[slug], "Best for ZT-4"))
                         for slug in ("one-client", "client-in-portrait")]
                share = vytest.matching_share(crops[0], crops[1])
                if differs:
                    self.assertLess(share, 0.98)
                else:
                    self.assertGreater(share, 0.995)

    def test_compatibility_mode_and_the_systems_resolution(self):
        popups = self.runs["compat"].snapshots
        idle = vytest.snapshot_texts(popups["idle"])
        self.assertIn("Vymora Server", idle)
        self.assertIn("Connect VNC Client", idle)
        self.assertNotIn("Connect your ZT-4", idle)
        one = popups["one-client"]
        self.assertIn("Vymora Server", vytest.snapshot_texts(one))
        self.assertIn("To adjust text size, select Best for ZT-4.", vytest.snapshot_texts(one))
        self.assertEqual(types(one, "VySize"), [])
        self.assertTrue(types(self.runs["winui"].snapshots["one-client"], "VySize"))


if __name__ == "__main__":
    unittest.main()
