"""The popup's content on a private X server. `Vymora --probe=15 --audit-dir=A --probe-shots=S` on a
simulated machine with no server beside the tray opens the popup, grabs it and writes its layout
snapshot, whose texts and geometry say what the popup shows: the stopped state, the popup's width and
grid-rounded height per skin, and the display-driver offers the machine and the package beside the
program call for. Then the running tray beside the fake server, driven with xdotool: the USB row and
its click, the zoom row held while a display change goes unanswered, and the brand mark's clicks (the
log export, the debug window). The tray's default arguments ask for the beacon, so the
file runs in a private network namespace."""
import base64
import glob
import json
import os
import shutil
import time
import unittest

import vytest

vytest.enter_private_network()

# Layout faults the popup must never have; contrast is the skins' business.
INSTALL = "Install the Halvorne Vare display driver"
UPDATE = "Update the Halvorne Vare display driver"
RESTART = "Restart the Halvorne Vare display driver"
DRIVER_KEY = vytest.DISPLAY_CLASS + "\\0000"


def installed_driver(problem, date, version):
    """A machine member set: the driver's device with a problem code, bound to a driver of that date
    and version."""
    device = vytest.driver_device(problem)
    return {"devices": [device],
            "registry": {"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Class\\" + DRIVER_KEY:
                         {"DriverDate": date, "DriverVersion": version}}}


class ProbedPopup:
    """One probe run of a lone tray (no server beside it): the popup's snapshot, the audit records and
    the popup's own picture."""

    def __init__(self, machine=None, options=(), package=False):
        from PIL import Image
        skin = "mac" if "--skin=mac" in options else "winui"
        with vytest.Desktop() as desktop, vytest.WindowHome(desktop, machine) as home:
            vytest.lone_tray(home)
            if package:
                folder = os.path.join(os.path.dirname(home.tray), "driver")
                os.makedirs(folder, exist_ok=True)
                shutil.copy(vytest.DRIVER_INF, folder)
            audit = os.path.join(home.path, "audit")
            shots = os.path.join(home.path, "shots")
            code, _, err = home.run("--probe=15", "--audit-dir=" + audit, "--probe-shots=" + shots, *options,
                                    timeout=120)
            if code != 0:
                raise AssertionError("the probe run ended with %s: %s" % (code, err[-3000:]))
            with open(os.path.join(audit, "01-menu-open.%s.json" % skin), encoding="utf-8") as f:
                self.snapshot = json.load(f)
            self.records = vytest.audit_records(err)
            self.image = Image.open(os.path.join(shots, "01-menu-open-window.png"))
            self.image.load()
        self.texts = vytest.snapshot_texts(self.snapshot)


_stopped = {}


def stopped_popup(skin):
    """The probe run of a lone tray under skin on the harness's machine, made once for the whole file: the
    stopped popup's case and the live popup's geometry read the same run."""
    if skin not in _stopped:
        _stopped[skin] = ProbedPopup(options=("--skin=" + skin,))
    return _stopped[skin]


class StoppedPopupTest(unittest.TestCase):
    def test_without_a_server_the_popup_says_sharing_is_off_at_its_skins_width(self):
        for skin, width, grid in (("winui", 360, 4), ("mac", 298, 1)):
            with self.subTest(skin=skin):
                popup = stopped_popup(skin)
                vytest.keep_picture(popup.image, "popup-stopped-" + skin)
                for text in ("Halvorne Vare", "Screen Sharing: Disabled", "v26.8.14", "Exit"):
                    self.assertIn(text, popup.texts)
                for text in ("Ready", "Connected", "Mode", INSTALL, UPDATE, RESTART):
                    self.assertNotIn(text, popup.texts)
                self.assertEqual(popup.snapshot["width"], width)
                self.assertEqual(popup.snapshot["height"] % grid, 0, popup.snapshot["height"])
                self.assertEqual(popup.image.size, (popup.snapshot["width"], popup.snapshot["height"]))
                self.assertEqual(vytest.layout_faults(popup.records, "01-menu-open"), [])


class DriverOfferTest(unittest.TestCase):
    def test_one_offer_per_driver_problem(self):
        cases = (
            ("no driver, a package beside the program", {"devices": []}, True, INSTALL),
            ("no driver and no package", {"devices": []}, False, None),
            ("an older driver whose device has a problem", installed_driver(10, "1/1/2020", "1.0.0.0"), True,
             UPDATE),
            ("a current driver whose device has a problem", installed_driver(10, "1/2/2025", "1.2.3.4"), True,
             RESTART),
            ("a current driver that runs", installed_driver(0, "1/2/2025", "1.2.3.4"), True, None),
        )
        for what, machine, package, offer in cases:
            with self.subTest(what):
                popup = ProbedPopup(machine=machine, package=package)
                shown = [title for title in (INSTALL, UPDATE, RESTART) if title in popup.texts]
                self.assertEqual(shown, [offer] if offer else [], popup.texts)
                if offer:
                    vytest.keep_picture(popup.image, "popup-offer-" + offer.split()[0].lower())


CONNECTED = "[fake] connected"
RELAY = [{"connect": True}, {"print": CONNECTED}, {"relay": True}]
STARTED = "STARTED\t127.0.0.1\t5901\thost\t1\tlaptop"
ENGINE_START = "DISPLAY 1 1584 1184 0 1 150 1 ZW5naW5lLXN0YXJ0"
# The answer to ENGINE_START: the virtual display on at that size, mirrored, its driver running.
ENGINE_STARTED = "DISPLAY_STATE 1 1584 1184 0 1 0 0 150 0 0 1 1"
# The staged one-client popup, whose zoom tiles a live connected popup has in the same place.
ONE_CLIENT = os.path.join(os.path.dirname(vytest.PICTURES), "audit", "stage-one-client.winui.json")


def usb_state(fault, remediable, message):
    encoded = base64.b64encode(message.encode()).decode() if message else "-"
    return "USB_STATE 3 %d %d 0 0 0 %s" % (fault, int(remediable), encoded)


def bottom_geometry(snapshot):
    """Where things sit from the popup's bottom edge, in logical pixels: the footer is the last thing
    in the popup whatever its state, so a stopped popup's snapshot places them in every state. (the
    height of the footer with the air above it, the brand mark's centre as x and height above the
    bottom)"""
    items = snapshot["items"]
    footer_top = min(item["y"] for item in items if item["file"].endswith("VyFooter.qml"))
    logo = [item for item in items if item["file"].endswith("VyLogo.qml")][0]
    height = snapshot["height"]
    return height - footer_top, (logo["x"] + logo["w"] / 2, height - (logo["y"] + logo["h"] / 2))


def zoom_tiles(snapshot):
    """The zoom tiles' rectangles as (x, height above the bottom edge of their top, w, h), left to
    right."""
    tiles = sorted((item for item in snapshot["items"] if item["type"] == "VySize"), key=lambda item: item["x"])
    return [(t["x"], snapshot["height"] - t["y"], t["w"], t["h"]) for t in tiles]


def mean_luma(image):
    grey = image.convert("L")
    return sum(grey.getdata()) / (grey.width * grey.height)


class LivePopup:
    """The tray beside a fake server that relays what the test tells it, on desktop; HOME holds a
    Downloads folder."""

    def __init__(self, test, desktop):
        self.test = test
        self.desktop = desktop
        self.home = vytest.FakeServerWindowHome(desktop, {"default": RELAY})
        self.downloads = os.path.join(self.home.path, "home", "Downloads")
        os.makedirs(self.downloads)
        self.home.env["HOME"] = os.path.dirname(self.downloads)
        self.tray = self.home.start()
        if self.tray.wait_stdout(lambda l: l == CONNECTED, timeout=60) is None:
            self.close()
            test.fail("the tray did not get going: %s" % self.tray.err_lines[-20:])
        number, _ = self.home.wait_log(lambda l: l.endswith(" attached") and " popup " in l, timeout=60)
        if number is None:
            self.close()
            test.fail("the tray did not attach its popup: %s" % self.tray.err_lines[-20:])
        self.log = self.home.logs()[-1]  # the later copies that open the popup write logs of their own

    def close(self):
        self.tray.stop()
        self.home.__exit__(None, None, None)

    def shown(self):
        """The popup's X window while it is on the screen, else None."""
        for window in self.desktop.search("--onlyvisible", "--name", "Halvorne Vare"):
            if self.desktop.geometry(window)[2] == 360:
                return window
        return None

    def open(self):
        """Opens the popup through a second copy; the popup's X window once it is on the screen."""
        code, _, err = self.home.run()
        self.test.assertEqual(code, 0, err)
        window = self.desktop.wait_window(self.shown)
        self.test.assertIsNotNone(window, "no popup on the screen")
        return window

    def settled_geometry(self, window, seconds=1.5):
        """The window's geometry once it has stayed the same for a while (re-placements come 32 ms
        after a size request)."""
        last, since = None, time.monotonic()
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            geometry = self.desktop.geometry(window)
            if geometry != last:
                last, since = geometry, time.monotonic()
            elif time.monotonic() - since >= seconds:
                return geometry
            time.sleep(0.1)
        return last

    def click(self, x, y, button="1"):
        self.desktop.tool("xdotool", "mousemove", str(x), str(y), "click", button)


class LivePopupTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The live tray draws under the default skin, winui.
        cls.footer, cls.logo = bottom_geometry(stopped_popup("winui").snapshot)

    def test_a_device_message_is_shown_as_its_characters(self):
        with vytest.Desktop() as desktop:
            run = LivePopup(self, desktop)
            try:
                window = run.open()
                _, _, _, without = run.settled_geometry(window)
                run.home.tell(usb_state(2, False, "BIG"))
                _, _, _, plain = run.settled_geometry(window)
                self.assertGreater(plain, without, "the USB row came")
                run.home.tell(usb_state(2, False, '<font size="7">BIG</font>'))
                _, _, _, marked = run.settled_geometry(window)
                vytest.keep_picture(desktop.grab(), "popup-usb-markup")
                self.assertEqual(marked, plain)
            finally:
                run.close()

    def test_a_click_on_the_usb_row_starts_the_elevated_install(self):
        with vytest.Desktop() as desktop:
            run = LivePopup(self, desktop)
            try:
                run.home.tell(usb_state(2, True, "The ZT-4's USB driver is missing."))
                window = run.open()
                x, y, w, h = run.settled_geometry(window)
                # The row ends where the air above the footer begins.
                run.click(x + w // 2, y + h - self.footer - 16)
                installs = lambda e: [r for r in e if r["event"] == "args" and "--install-usb-driver" in r["args"]]  # noqa: E731,E501
                self.assertIsNotNone(run.home.wait_records(installs), run.home.records())
            finally:
                run.close()

    def test_a_zoom_tile_clicked_while_the_display_is_unanswered_dims_the_row(self):
        with open(ONE_CLIENT, encoding="utf-8") as f:
            tiles = zoom_tiles(json.load(f))
        with vytest.Desktop() as desktop:
            run = LivePopup(self, desktop)
            try:
                run.home.tell(STARTED)
                self.assertTrue(run.home.wait_sent(ENGINE_START), run.home.sent())
                run.home.tell(ENGINE_STARTED, "CLIENT_CONNECTED 1")
                self.assertIsNotNone(run.tray.wait_stdout(lambda l: l == "[Tray] setClients: 0 -> 1"))
                window = run.open()
                x, y, w, h = run.settled_geometry(window)
                left, above, _, height = tiles[0]
                row = (x + left, y + h - above, x + tiles[-1][0] + tiles[-1][2], y + h - above + height)
                before = desktop.grab(row)
                # 100% while 150% is shown: only the scale changes, so the popup stays open over it.
                run.click(row[0] + tiles[0][2] // 2, row[1] + height // 2)
                self.assertTrue(run.home.wait_sent("DISPLAY 1 1584 1184 0 1 100 2 dGV4dC1zaXpl"), run.home.sent())
                self.assertEqual(run.settled_geometry(window), (x, y, w, h))

                def dimmed_row():
                    picture = desktop.grab(row)
                    return picture if mean_luma(picture) < mean_luma(before) - 5 else None
                dimmed = desktop.wait_window(dimmed_row)
                self.assertIsNotNone(dimmed, "the row was not dimmed")
                vytest.keep_picture(dimmed, "popup-zoom-unanswered")
                # The dimmed row takes no second choice while the first is unanswered.
                run.click(row[2] - tiles[-1][2] // 2, row[1] + height // 2)
                time.sleep(1)
                self.assertEqual(run.home.settings().get("display/preset"), "0")
                self.assertEqual(len(run.home.sent("DISPLAY ")), 2, run.home.sent())
            finally:
                run.close()

    def test_a_right_click_on_the_brand_mark_shows_and_hides_the_debug_window(self):
        with vytest.Desktop() as desktop:
            run = LivePopup(self, desktop)
            try:
                after = 0
                for shown in ("1", "0"):
                    window = run.open()
                    x, y, w, h = run.settled_geometry(window)
                    run.click(x + int(self.logo[0]), y + h - int(self.logo[1]), "3")
                    after, line = run.home.wait_log(lambda l: " ui " in l and " debug visible=" + shown in l,
                                                    after=after, path=run.log)
                    self.assertIsNotNone(line, "debug window visible=" + shown)
                    self.assertTrue(desktop.wait_window(lambda: not run.shown()), "the popup went away")
            finally:
                run.close()

    def test_the_brand_mark_saves_the_display_log(self):
        with vytest.Desktop() as desktop:
            run = LivePopup(self, desktop)
            try:
                run.home.tell(STARTED)
                requested = lambda e: any(r["event"] == "line" and r["line"].startswith("DISPLAY ") for r in e)  # noqa: E731,E501
                self.assertIsNotNone(run.home.wait_records(requested), run.home.sent())
                window = run.open()
                x, y, w, h = run.settled_geometry(window)
                run.click(x + int(self.logo[0]), y + h - int(self.logo[1]))
                dialog = desktop.wait_window(
                    lambda: (desktop.search("--onlyvisible", "--name", "Share Screen-Related Logs") or [None])[0])
                self.assertIsNotNone(dialog, "no save dialog")
                # Return reaches the dialog once it is drawn and holds the focus.
                dx, dy, dw, dh = desktop.geometry(dialog)
                drawn = desktop.wait_window(lambda: desktop.grab((dx, dy, dx + dw, dy + dh)).getcolors(1) is None)
                self.assertTrue(drawn, "the save dialog was never drawn")
                desktop.tool("xdotool", "windowfocus", "--sync", str(dialog), "key", "Return")
                saved = desktop.wait_window(lambda: glob.glob(os.path.join(run.downloads, "HalvorneLink_*.txt")))
                self.assertTrue(saved, os.listdir(run.downloads))
                with open(saved[0], encoding="utf-8") as f:
                    self.assertTrue(f.read().startswith("DISPLAY TRANSITIONS"))
            finally:
                run.close()


if __name__ == "__main__":
    unittest.main()
