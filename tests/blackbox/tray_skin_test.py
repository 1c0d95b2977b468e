"""The skin a run draws with, as the build report of --diagnose shows it: the default skin's two
reports, the last --skin= winning (an unknown name warned about, an empty one meaning the default),
the mac skin's report, and the component overrides named once the QML engine exists. The setup
preview starts no server; the file still runs in a private network namespace, as every tray start
does."""
import re
import time
import unittest

import vytest

vytest.enter_private_network()

APP_LINE = ("active=winui family=winui follow=app scheme=dark highContrast=0 material=acrylic "
            "windowFill=#ff202020 surfaceFill=#f2202020 corner=0 textRenderType=0 effects=0")
TOKENS = "tokens: 49 colours, 117 metrics, 8 type roles"
UNKNOWN_MAC = "W skin       no skin called Mac; known skins are mac, winui. Using winui."
STYLE_STANDIN = ("I skin       the Qt Quick Controls style FluentWinUI3 is not installed with Qt 6.4.2; using Basic, "
                 "over which the skin's components draw their own faces")


def skin_records(err):
    """The text of each "skin" record, without time stamp and level."""
    return [m.group(1) for m in re.finditer(r"^\[\s*[\d.]+\] [TIWE] skin {7}(.*)$", err, re.M)]


def diagnose(*args):
    with vytest.TrayHome() as home:
        home.set_theme(0, 0)
        code, _, err = home.run("--diagnose", *args)
    if code != 0:
        raise AssertionError("--diagnose ended with %d: %s" % (code, err))
    return err


class DiagnoseReportTest(unittest.TestCase):
    def test_the_default_skin_reports_the_app_and_the_shell_skin(self):
        err = diagnose()
        records = skin_records(err)
        self.assertIn(APP_LINE, records)
        self.assertIn(APP_LINE.replace("follow=app", "follow=shell"), records)
        self.assertEqual(records.count(TOKENS), 2)
        self.assertEqual(len([r for r in records if r.startswith("icons: mode=auto ")]), 2, records)
        self.assertEqual(err.count("---- skin ----"), 2)
        self.assertRegex(err, r"I env +Vymora 26\.8\.14 .* style=Basic\n")
        self.assertIn(STYLE_STANDIN, err)
        # Said once each, however many skins read them.
        self.assertEqual(err.count("has no colour scheme in its style hints"), 1)
        self.assertEqual(err.count("has no Accent palette role"), 1)
        self.assertNotIn("component overrides", err, "--diagnose ends before the QML engine exists")

    def test_the_last_skin_option_wins(self):
        rows = [
            (["--skin=Mac"], "winui", UNKNOWN_MAC),
            (["--skin=mac", "--skin=winui"], "winui", None),
            (["--skin=winui", "--skin=mac"], "mac", None),
            (["--skin=mac", "--skin="], "winui", None),
            (["--skin=Mac", "--skin=mac"], "mac", None),
            (["-skin=mac"], "winui", None),
            (["--skin", "mac"], "winui", None),
        ]
        for args, active, warning in rows:
            with self.subTest(args=args):
                err = diagnose(*args)
                self.assertIn("active=%s family=%s follow=app" % (active, active), err)
                if warning:
                    self.assertIn(warning, err)
                    self.assertEqual(err.count("no skin called"), 1)
                else:
                    self.assertNotIn("no skin called", err)

    def test_the_mac_skin_is_solid_and_draws_pictures(self):
        err = diagnose("--skin=mac")
        records = skin_records(err)
        app = next(r for r in records if r.startswith("active="))
        for piece in ("active=mac family=mac follow=app scheme=dark", "material=solid", "corner=0",
                      "textRenderType=1"):
            self.assertIn(piece, app)
        self.assertEqual(records.count("icons: pictures"), 2)
        self.assertNotIn("is not installed", err, "mac asks for no style")


class ComponentOverridesTest(unittest.TestCase):
    def overrides_line(self, *args):
        with vytest.TrayHome() as home:
            home.set_theme(0, 0)
            tray = home.start("--setup-preview", *args)
            try:
                return tray.wait_stderr(lambda l: "component overrides will be read from" in l, timeout=60)
            finally:
                tray.stop()

    def test_the_engine_reads_the_skins_own_folder(self):
        for args, folder in (([], "/qml/+winui/"), (["--skin=mac"], "/qml/+mac/")):
            with self.subTest(args=args):
                line = self.overrides_line(*args)
                self.assertIsNotNone(line)
                self.assertTrue(line.endswith("I skin       component overrides will be read from " + folder), line)


class LiveThemeTest(unittest.TestCase):
    def test_an_edit_of_the_theme_key_rebuilds_the_skin_that_follows_it(self):
        shell_line = "I skin       the desktop changed, rebuilding the light shell skin"
        app_line = "I skin       the desktop changed, rebuilding the light app skin"
        with vytest.TrayHome() as home:
            home.set_theme(0, 0)
            tray = home.start("--setup-preview")
            try:
                self.assertIsNotNone(tray.wait_stderr(lambda l: "component overrides will be read" in l, timeout=60))
                home.set_registry_value(vytest.THEME_KEY, "SystemUsesLightTheme", 1)
                self.assertIsNotNone(tray.wait_stderr(lambda l: l.endswith(shell_line), timeout=30))
                home.set_registry_value(vytest.THEME_KEY, "AppsUseLightTheme", 1)
                self.assertIsNotNone(tray.wait_stderr(lambda l: l.endswith(app_line), timeout=30))
                time.sleep(1)
            finally:
                tray.stop()
            rebuilt = [l for l in tray.err_lines if "the desktop changed" in l]
            self.assertEqual([l[-len(shell_line):] for l in rebuilt if "shell" in l], [shell_line])
            self.assertEqual([l[-len(app_line):] for l in rebuilt if "app" in l], [app_line])
            self.assertEqual(len(rebuilt), 2, rebuilt)


if __name__ == "__main__":
    unittest.main()
