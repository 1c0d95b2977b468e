"""Desktop capture through GDI: the real VymoraServer with --capture gdi (or a machine where the
automatic choice ends in GDI) and a Raw client on 127.0.0.1. Without -R the client's picture equals the
monitor's framebuffer file byte for byte; with -R 1584 1184 the copy crops, stretches or letterboxes as
it goes, and leaves enlarging to the plugin, and with a target too a moved display is followed. The blit counter shows the pace slowing on an idle
desktop; a blit that fails (as while a secure desktop is shown) is reported at most once a second and
capture goes on afterwards, across a display change too. The server binds its fixed trace port, so the
file runs in a private network namespace."""
import time
import unittest

import vytest

vytest.enter_private_network()

PRIMARY = "\\\\.\\DISPLAY1"
TARGET = (1584, 1184)
BLIT_FAILED = "blit off the screen failed: 6"


def gradient_picture(width, height, red=128):
    """Blue grows to the right, green downwards: a picture whose averages stay close to its samples."""
    out = bytearray(width * height * 4)
    for y in range(height):
        green = y * 255 // (height - 1)
        row = bytearray(width * 4)
        row[0::4] = bytes(x * 255 // (width - 1) for x in range(width))
        row[1::4] = bytes([green]) * width
        row[2::4] = bytes([red]) * width
        row[3::4] = b"\xff" * width
        out[y * width * 4:(y + 1) * width * 4] = row
    return out


def cropped(picture, width, height):
    x0, y0 = (width - TARGET[0]) // 2, (height - TARGET[1]) // 2
    return b"".join(picture[((y + y0) * width + x0) * 4:((y + y0) * width + x0 + TARGET[0]) * 4]
                    for y in range(TARGET[1]))


def blits(machine):
    return machine.read().get("observed", {}).get("monitors", {}).get(PRIMARY, {}).get("blits", 0)


def letterbox_errors(fb, red, rows=range(146, 1037, 37), columns=range(0, 1584, 41)):
    """Content pixels of a 1920 x 1080 gradient letterboxed to 1584 x 891 at (0, 146) that are off the
    picture under them by more than a few levels."""
    scale = 1584 / 1920
    wrong = []
    for y in rows:
        for x in columns:
            sx, sy = min(1919, int((x + 0.5) / scale)), min(1079, int((y - 146 + 0.5) / scale))
            want = (sx * 255 // 1919, sy * 255 // 1079, red)
            got = tuple(fb[(y * 1584 + x) * 4:(y * 1584 + x) * 4 + 3])
            if any(abs(a - b) > 4 for a, b in zip(got, want)):
                wrong.append((x, y, got, want))
    return wrong


class ResizeTest(unittest.TestCase):
    def serve(self, width, height, picture, backend="gdi"):
        run = vytest.CaptureRun(self, [vytest.monitor(PRIMARY, 0, 0, width, height, primary=True)], [picture],
                                "--capture", backend, "-R", *map(str, TARGET))
        self.assertIn("capturing %dx%d at 0,0 through %s" % (width, height,
                      "GDI" if backend == "gdi" else "Desktop Duplication"), run.server.out_lines)
        self.assertEqual((run.client.width, run.client.height), TARGET)
        return run

    def test_a_slightly_larger_monitor_gives_its_exact_centre(self):
        picture = vytest.noise_picture(1600, 1200, seed=1)
        run = self.serve(1600, 1200, picture)
        self.assertEqual(bytes(run.client.fb), cropped(picture, 1600, 1200))

    def test_a_monitor_of_the_target_size_is_copied_exactly(self):
        picture = vytest.noise_picture(*TARGET, seed=2)
        run = self.serve(*TARGET, picture)
        self.assertEqual(bytes(run.client.fb), bytes(picture))

    def test_a_small_monitor_is_enlarged_by_the_plugin_as_duplication_does(self):
        picture = vytest.noise_picture(1280, 720, seed=3)
        through_gdi = self.serve(1280, 720, picture)
        fb = bytes(through_gdi.client.fb)
        through_gdi.server.stop()
        through_dda = self.serve(1280, 720, picture, backend="dda")
        self.assertEqual(fb, bytes(through_dda.client.fb))

    def test_a_wide_monitor_is_letterboxed_with_zero_bars(self):
        run = self.serve(1920, 1080, gradient_picture(1920, 1080))
        fb = run.client.fb
        blank = bytes(TARGET[0] * 4)
        rows = [bytes(fb[y * TARGET[0] * 4:(y + 1) * TARGET[0] * 4]) for y in range(TARGET[1])]
        self.assertEqual([y for y in range(146) if rows[y] != blank], [])
        self.assertEqual([y for y in range(1037, 1184) if rows[y] != blank], [])
        self.assertEqual(letterbox_errors(fb, 128), [])

    def test_with_a_target_a_moved_monitor_is_copied_where_it_went(self):
        picture = vytest.noise_picture(320, 240, seed=10)
        run = vytest.CaptureRun(self, [vytest.monitor(PRIMARY, 0, 0, 320, 240, primary=True)], [picture],
                                "--capture", "gdi", "-R", "320", "240")
        self.assertEqual(run.client.fb, picture)
        run.machine.edit(lambda m: m["monitors"][0].update(x=200, y=100))
        self.assertIsNotNone(run.server.wait_stdout(lambda line: line == "display changed: 320x240 at 200,100"),
                             run.server.out_lines)
        changed = vytest.noise_picture(320, 240, seed=11)
        run.machine.present(0, bytes(changed), dirty=[])
        self.assertIsNotNone(run.updates_until(changed), "the old rectangle is still copied")


class CopyTest(unittest.TestCase):
    def test_without_a_target_the_client_sees_the_framebuffer_file_after_each_change(self):
        picture = vytest.noise_picture(320, 200, seed=4)
        run = vytest.CaptureRun(self, [vytest.monitor(PRIMARY, 0, 0, 320, 200, primary=True)], [picture],
                                "--capture", "gdi")
        self.assertEqual(run.client.fb, picture)
        for i in range(4):
            vytest.fill_rect(picture, 320, (10 * i, 5 * i, 10 * i + 90, 5 * i + 40), bytes([i * 60, 20, 200, 255]))
            run.machine.present(0, bytes(picture), dirty=[])
            self.assertIsNotNone(run.updates_until(picture), "change %d never reached the client" % i)
        run.machine.present(0, bytes(vytest.noise_picture(320, 200, seed=5)), dirty=[])
        self.assertIsNotNone(run.updates_until(vytest.noise_picture(320, 200, seed=5)))

    def test_an_idle_desktop_slows_the_blits_and_a_change_is_still_seen(self):
        picture = vytest.noise_picture(160, 100, seed=6)
        run = vytest.CaptureRun(self, [vytest.monitor(PRIMARY, 0, 0, 160, 100, primary=True)], [picture],
                                "--capture", "gdi")
        time.sleep(1.0)
        before = blits(run.machine)
        time.sleep(2.0)
        self.assertLessEqual((blits(run.machine) - before) / 2.0, 23, "blits a second while idle")
        changed = vytest.noise_picture(160, 100, seed=7)
        run.machine.present(0, bytes(changed), dirty=[])
        self.assertIsNotNone(run.updates_until(changed, seconds=60))


class BlitFailureTest(unittest.TestCase):
    def fail_blits_for_a_while(self, run, move):
        """Fails every blit until the failure has been reported twice (moving the display meanwhile
        when asked) and checks that it was reported at most once a second."""
        for api in ("BitBlt", "StretchBlt"):
            run.machine.set_fault(api, lastError=6)
        began = time.monotonic()
        self.assertIsNotNone(run.server.wait_stderr(lambda line: line == BLIT_FAILED, 60))
        if move:
            # Between two attempts, a second apart, the display poll sees the move before a reopen does.
            time.sleep(0.3)
            run.machine.edit(lambda m: m["monitors"][0].update(x=200, y=100))
            self.assertIsNotNone(run.server.wait_stdout(
                lambda line: line == "display changed: 1920x1080 at 200,100"), run.server.out_lines)
        if run.server.err_lines.count(BLIT_FAILED) < 2:
            self.assertIsNotNone(run.server.wait_stderr(lambda line: line == BLIT_FAILED, 60), run.server.err_lines)
        run.machine.clear_faults()
        run.server.wait_stderr(lambda line: False, 0.3)
        # The test sees the lines late, never early: a report more often than once a second shows as
        # more lines than whole seconds passed.
        lasted = time.monotonic() - began
        failures = [line for line in run.server.err_lines if line == BLIT_FAILED]
        self.assertLessEqual(len(failures), int(lasted) + 1, run.server.err_lines)
        others = [line for line in vytest.without_display_log(run.server.err_lines) if line != BLIT_FAILED]
        self.assertEqual(others, [])
        self.assertIsNone(run.server.proc.poll())

    def test_a_failing_blit_is_reported_once_a_second_while_frames_are_pre_scaled(self):
        run = vytest.CaptureRun(self, [vytest.monitor(PRIMARY, 0, 0, 1920, 1080, primary=True)],
                                [gradient_picture(1920, 1080)], "--capture", "gdi", "-R", *map(str, TARGET))
        self.fail_blits_for_a_while(run, move=False)
        run.machine.present(0, bytes(gradient_picture(1920, 1080, red=30)), dirty=[])
        deadline = time.monotonic() + 10
        while letterbox_errors(run.client.fb, 30) and time.monotonic() < deadline:
            run.client.request(True)
            run.client.read_update()
        self.assertEqual(letterbox_errors(run.client.fb, 30), [])
        self.assertIsNone(run.server.proc.poll())

    def test_a_failing_blit_is_reported_once_a_second_across_a_display_change(self):
        picture = vytest.noise_picture(1920, 1080, seed=8)
        run = vytest.CaptureRun(self, [vytest.monitor(PRIMARY, 0, 0, 1920, 1080, primary=True)], [picture],
                                "--capture", "gdi")
        self.fail_blits_for_a_while(run, move=True)
        changed = vytest.noise_picture(1920, 1080, seed=9)
        run.machine.present(0, bytes(changed), dirty=[])
        self.assertIsNotNone(run.updates_until(changed))
        self.assertIsNone(run.server.proc.poll())


class ChooserTest(unittest.TestCase):
    def test_where_the_automatic_choice_ends_in_gdi_frames_flow(self):
        cases = [
            ({"windowsBuild": 9199}, [], ["Windows build 9199 has no Desktop Duplication; capturing through GDI"],
             []),
            ({"faults": {"dxgi.dll": {"missing": True}}}, [], [], ["this system has no DXGI; capturing through GDI"]),
            ({"faults": {"d3d11.dll": {"missing": True}}}, [], [], ["this system has no DXGI; capturing through GDI"]),
            # Desktop Duplication refused while Windows.Graphics.Capture is not available.
            ({"faults": {"DuplicateOutput": {"result": 0x80070005}}, "graphicsCapture": {"supported": False}}, [], [],
             ["DuplicateOutput failed: 0x80070005", "nothing better would start; capturing through GDI"]),
            ({}, ["--capture", "gdi"], ["capturing through GDI, as asked"], []),
        ]
        for machine, options, out, err in cases:
            with self.subTest(machine=machine, options=options):
                picture = vytest.noise_picture(64, 48, seed=len(options) + len(str(machine)))
                run = vytest.CaptureRun(self, [vytest.monitor(PRIMARY, 0, 0, 64, 48, primary=True)], [picture],
                                        *options, machine=machine)
                run.server.wait_stderr(lambda line: False, 0.5)
                lines = run.server.out_lines
                at = lines.index("capturing 64x48 at 0,0 through GDI")
                self.assertEqual(lines[at - len(out):at], out)
                self.assertEqual([line for line in run.server.err_lines if line in err], err)
                self.assertEqual(run.client.fb, picture)
                changed = vytest.noise_picture(64, 48, seed=99)
                run.machine.present(0, bytes(changed), dirty=[])
                self.assertIsNotNone(run.updates_until(changed))
                run.server.stop()


if __name__ == "__main__":
    unittest.main()
