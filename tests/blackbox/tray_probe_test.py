"""The scripted UI run: `Vymora --probe=S --probe-shots=D` on a private X server opens, reopens and
closes the popup, opens and closes the Advanced window, grabs each named step (what the window drew and
what reached the screen), writes the summary and quits by itself; a second tray started meanwhile runs
beside it. The shots are kept for review."""
import os
import re
import tempfile
import unittest

import vytest

STATS = " meanLuma="
# The popup's own line when it opens: its logical size on the screen.
POPUP_OPEN = re.compile(r"open \([a-z-]+\): .*, at -?\d+,-?\d+ (\d+)x(\d+); screen ")


def probe_lines(err):
    return [line for line in err.splitlines() if " probe " in line or " ui " in line]


def probe_run(shots, env=None):
    """One probe run of a lone tray on an X server of its own, its shots written to shots; its standard
    error."""
    with vytest.Desktop() as desktop, vytest.WindowHome(desktop) as home:
        vytest.lone_tray(home)
        code, _, err = home.run("--probe=15", "--probe-shots=" + shots, env=env, timeout=120)
        if code != 0:
            raise AssertionError("the probe run ended with %s: %s" % (code, err))
        return err


class ProbeRunTest(unittest.TestCase):
    """The plain run at the normal scale is made once: its own case and the scale case read it."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.shots = os.path.join(cls.folder.name, "shots")
        cls.err = probe_run(cls.shots)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_the_script_runs_to_its_end_and_writes_its_shots(self):
        shots, err = self.shots, self.err
        lines = probe_lines(err)
        for text in ("scripted run, up to 15s a window, shots in " + shots, "act menu open (probe script)",
                     "act menu close (probe script)", "act menu reopen (probe script)",
                     "act advanced open (probe script)", "---- ui summary ----",
                     "scripted run complete, loopDetected=0"):
            self.assertTrue(any(line.endswith(text) for line in err.splitlines()), (text, lines))
        files = sorted(os.listdir(shots))
        for name in ("01-menu-open-screen.png", "02-menu-reopen-screen.png", "03-advanced-screen.png"):
            self.assertIn(name, files)
        from PIL import Image
        whole = Image.open(os.path.join(shots, "03-advanced-screen.png"))
        whole.load()
        vytest.keep_picture(whole, "03-advanced-screen")
        # The Advanced step's screen picture is cut to the window.
        self.assertIn("03-advanced-window.png", files)
        drawn = Image.open(os.path.join(shots, "03-advanced-window.png"))
        self.assertEqual(whole.size, drawn.size)
        self.assertLess(whole.size[0], 1920)
        self.assertTrue(any(line.endswith("wrote %s/01-menu-open-window.png" % shots) for line in lines), lines)
        self.assertTrue(any(" window " in line and STATS in line for line in lines), lines)
        for name in ("01-menu-open-window.png", "02-menu-reopen-window.png"):
            self.assertIn(name, files)
        self.check_popup_pair(shots, 1, err)

    def check_popup_pair(self, shots, scale, err):
        from PIL import Image
        opened = [m for m in map(POPUP_OPEN.search, err.splitlines()) if m]
        self.assertTrue(opened, err)
        popup = (int(opened[-1].group(1)) * scale, int(opened[-1].group(2)) * scale)
        for step in ("01-menu-open", "02-menu-reopen"):
            own = Image.open(os.path.join(shots, step + "-window.png")).convert("RGB")
            screen = Image.open(os.path.join(shots, step + "-screen.png")).convert("RGB")
            suffix = "" if scale == 1 else "-x%d" % scale
            vytest.keep_picture(own, step + "-window" + suffix)
            vytest.keep_picture(screen, step + "-screen" + suffix)
            self.assertEqual(own.size, popup, step)
            self.assertEqual(screen.size, popup, step)
            # Opaque on the software path: what the popup drew is what reached the screen.
            self.assertEqual(vytest.matching_share(own, screen, tolerance=0), 1.0, step)

    def test_at_scale_two_both_pictures_are_twice_as_large(self):
        from PIL import Image
        with tempfile.TemporaryDirectory() as folder:
            shots = os.path.join(folder, "shots")
            err = probe_run(shots, env={"QT_SCALE_FACTOR": "2"})
            self.check_popup_pair(shots, 2, err)
            doubled = Image.open(os.path.join(shots, "01-menu-open-window.png")).size
        plain = Image.open(os.path.join(self.shots, "01-menu-open-window.png")).size
        self.assertEqual(doubled, (plain[0] * 2, plain[1] * 2))

    def test_every_kept_picture_shows_its_window_whole(self):
        # A picture taken before its window came to rest is cut to another size than the window has once
        # it is drawn: a popup not yet grown to its content, an Advanced window whose content still has
        # its old height. The audit names each window's size as the window has it when it is judged.
        from PIL import Image
        for skin in ("winui", "mac"):
            with self.subTest(skin=skin), vytest.Desktop() as desktop, vytest.WindowHome(desktop) as home:
                vytest.lone_tray(home)
                shots = os.path.join(home.path, "shots")
                code, _, err = home.run("--skin=" + skin, "--probe=15", "--probe-shots=" + shots, "--audit",
                                        timeout=120)
                self.assertEqual(code, 0, err)
                sizes = {r.split()[1]: r.split()[2] for r in vytest.audit_records(err)
                         if r.startswith("I ") and " items=" in r}
                for step in ("01-menu-open", "02-menu-reopen", "03-advanced"):
                    for kind in ("window", "screen"):
                        picture = Image.open(os.path.join(shots, "%s-%s.png" % (step, kind)))
                        self.assertEqual("%dx%d" % picture.size, sizes.get(step), (step, kind, sizes))

    def test_a_second_tray_during_a_probe_run_is_not_handed_over(self):
        with vytest.Desktop() as desktop, vytest.WindowHome(desktop) as home:
            vytest.lone_tray(home)
            probe = home.start("--probe=15")
            second = None
            try:
                self.assertIsNotNone(probe.wait_stderr(lambda line: "scripted run, up to 15s a window" in line,
                                                       timeout=60), probe.err_lines)
                second = home.start()
                done = probe.wait_stderr(lambda line: "scripted run complete" in line, timeout=90)
                self.assertIsNotNone(done, probe.err_lines)
                probe.drain(30)
                self.assertEqual(probe.proc.returncode, 0, probe.err_lines)
                # The second copy found no probe holding the name: it took it and runs on.
                self.assertIsNone(second.proc.poll(), second.err_lines)
            finally:
                probe.stop()
                if second:
                    second.stop()


if __name__ == "__main__":
    unittest.main()
