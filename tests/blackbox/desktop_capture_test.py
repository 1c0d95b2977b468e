"""Desktop capture through Desktop Duplication: the real VymoraServer without -T on simulated machines,
and a Raw client on 127.0.0.1 whose picture is compared byte for byte with the monitor's framebuffer
file. Presents of every kind (filled, moved, scattered, whole), with and without the duplication's own
rectangles; rotated, RGBA, half-float and resized monitors; a lost duplication, frames that could not be read
back, and an idle monitor. The server
binds its fixed trace port, so the file runs in a private network namespace."""
import socket
import struct
import time
import unittest

import vytest

vytest.enter_private_network()

PRIMARY = "\\\\.\\DISPLAY1"
RED = vytest.RED


def swap_red_blue(picture):
    out = bytearray(picture)
    out[0::4], out[2::4] = picture[2::4], picture[0::4]
    return out


class PresentTable(unittest.TestCase):
    WIDTH, HEIGHT = 480, 320

    def check_table(self, *options):
        picture = vytest.noise_picture(self.WIDTH, self.HEIGHT, seed=1)
        run = vytest.CaptureRun(self, [vytest.monitor(PRIMARY, 0, 0, self.WIDTH, self.HEIGHT, primary=True)], [picture],
                                *options)
        self.assertEqual(run.client.fb, picture)
        run.check_presents(self, picture, self.WIDTH, self.HEIGHT)

    def test_presents_reach_the_client_exactly(self):
        self.check_table()

    def test_presents_reach_the_client_exactly_without_the_duplications_rectangles(self):
        self.check_table("--no-hwdirty")


class DesktopCaptureTest(unittest.TestCase):
    def test_the_server_starts_on_the_desktop_and_serves_it_exactly(self):
        picture = vytest.noise_picture(1920, 1200, seed=3)
        run = vytest.CaptureRun(self, [vytest.monitor(PRIMARY, 0, 0, 1920, 1200, primary=True, dpi=144)], [picture])
        lines = run.server.out_lines
        self.assertIn("loaded plugin: VyWinCapture", lines)
        at = lines.index("loaded plugin: VyWinCapture")
        self.assertEqual(lines[at + 1:at + 3], ["capturing 1920x1200 at 0,0 through Desktop Duplication",
                                                "awaiting frame..."])
        self.assertRegex(lines[at + 3], r"^received \d+ms: 1920x1200\[100%\]$")
        self.assertEqual((run.client.width, run.client.height), (1920, 1200))
        self.assertEqual(run.client.fb, picture)

    def test_rotated_monitors_are_served_upright(self):
        for rotation in (2, 3, 4):
            with self.subTest(rotation=rotation):
                width, height = (96, 160) if rotation != 3 else (160, 96)
                picture = vytest.noise_picture(width, height, seed=rotation)
                run = vytest.CaptureRun(self, [vytest.monitor(PRIMARY, 0, 0, width, height, primary=True,
                                                       rotation=rotation)], [picture])
                self.assertIn("capturing %dx%d at 0,0 through Desktop Duplication, rotated" % (width, height),
                              run.server.out_lines)
                self.assertEqual((run.client.width, run.client.height), (width, height))
                self.assertEqual(run.client.fb, picture)
                before = bytearray(picture)
                vytest.fill_rect(picture, width, (5, 7, 40, 20), RED)
                run.machine.present(0, bytes(picture), dirty=[[5, 7, 40, 20]])
                rects = run.updates_until(picture)
                self.assertIsNotNone(rects)
                self.assertEqual(vytest.uncovered_changes(before, picture, width, rects), [])
                run.burst(picture, width, [(2 * i, 3 * i, 2 * i + 9, 3 * i + 5) for i in range(25)])
                self.assertIsNotNone(run.updates_until(picture), "the client never saw the burst")
                run.server.stop()

    def test_an_rgba_monitor_arrives_with_red_and_blue_in_place(self):
        rgba = vytest.noise_picture(64, 48, seed=4)
        run = vytest.CaptureRun(self, [vytest.monitor(PRIMARY, 0, 0, 64, 48, primary=True, format=vytest.FORMAT_RGBA)],
                         [rgba])
        self.assertEqual(run.client.fb, swap_red_blue(rgba))

    def test_a_half_float_monitor_arrives_as_the_duplications_bgra(self):
        # Desktop Duplication hands the desktop over in 8-bit BGRA whatever the mode: scRGB halves are
        # clamped to [0, 1] and sRGB-encoded (0.25 gives 137, 0.001 gives 3), alpha made opaque.
        pixels = [  # R, G, B, A halves, then the BGRA bytes the client gets
            ((0.0, 0.25, 1.0, 1.0), (255, 137, 0, 255)),
            ((2.5, float("inf"), 1.0, 0.0), (255, 255, 255, 255)),
            ((-0.25, float("nan"), 0.001, 0.25), (3, 0, 0, 255)),
        ]
        count = 64 * 48
        half = b"".join(struct.pack("<4e", *pixels[i % len(pixels)][0]) for i in range(count))
        want = b"".join(bytes(pixels[i % len(pixels)][1]) for i in range(count))
        run = vytest.CaptureRun(self, [vytest.monitor(PRIMARY, 0, 0, 64, 48, primary=True, format=vytest.FORMAT_HALF)],
                                [half])
        self.assertEqual(bytes(run.client.fb), want)

    def test_an_idle_monitor_still_lets_the_server_start(self):
        picture = vytest.noise_picture(64, 48, seed=5)
        run = vytest.CaptureRun(self, [vytest.monitor(PRIMARY, 0, 0, 64, 48, primary=True, idle=True)], [picture],
                         first_update=False)
        self.assertTrue(any(line.startswith("no frame yet after ") and
                            line.endswith("ms: 64x48 (idle desktop; capturing on first change)")
                            for line in run.server.out_lines), run.server.out_lines)
        run.machine.present(0, bytes(picture))
        run.client.request()
        run.client.read_update()
        self.assertIsNotNone(run.updates_until(picture))


class PartRequestTest(unittest.TestCase):
    """A client that asks for a part of the frame gets what changed there, and is still owed what
    changed elsewhere: when it then asks for the whole frame, every change comes (updates on request,
    Raw and ZRLE)."""
    WIDTH, HEIGHT = 320, 240

    def test_changes_outside_the_part_asked_for_come_with_a_request_for_the_whole(self):
        for name, encodings in (("raw", (vytest.RAW,)), ("zrle", (vytest.ZRLE, vytest.RAW))):
            with self.subTest(name):
                self.check_part(encodings)

    def check_part(self, encodings):
        width, height, half = self.WIDTH, self.HEIGHT, self.WIDTH // 2
        picture = vytest.noise_picture(width, height, seed=5)
        run = vytest.CaptureRun(self, [vytest.monitor(PRIMARY, 0, 0, width, height, primary=True)], [bytes(picture)],
                                encodings=encodings)
        client = run.client
        self.assertTrue(same_bgr(client.fb, picture))
        client.request(True, 0, 0, half, height)
        # One present changes a box in each half.
        left, right = (30, 60, 110, 110), (200, 100, 280, 150)
        vytest.fill_rect(picture, width, left, bytes([220, 20, 120, 255]))
        vytest.fill_rect(picture, width, right, bytes([10, 200, 30, 255]))
        run.machine.present(0, bytes(picture), dirty=[list(right), list(left)])
        while True:
            for x, y, w, h, enc, _ in client.read_update():
                self.assertTrue(enc < 0 or x + w <= half, "a rect %s outside the part asked for" % ((x, y, w, h),))
            if same_bgr(box(client.fb, width, left), box(picture, width, left)):
                break
            client.request(True, 0, 0, half, height)
        # Nothing is presented any more: only what the server kept can make the client exact.
        while not same_bgr(client.fb, picture):
            client.request(True)
            try:
                client.read_update()
            except socket.timeout:
                self.fail("the change outside the part never came")


def box(picture, width, rect):
    left, top, right, bottom = rect
    return b"".join(picture[(y * width + left) * 4:(y * width + right) * 4] for y in range(top, bottom))


def same_bgr(a, b):
    return len(a) == len(b) and all(a[i::4] == b[i::4] for i in range(3))


class ResizeTest(unittest.TestCase):
    def serve(self, width, height):
        picture = vytest.noise_picture(width, height, seed=width)
        run = vytest.CaptureRun(self, [vytest.monitor(PRIMARY, 0, 0, width, height, primary=True)], [picture],
                         "-R", "1584", "1184")
        self.assertEqual((run.client.width, run.client.height), (1584, 1184))
        return picture, run.client.fb

    def test_a_slightly_larger_monitor_gives_its_exact_centre(self):
        picture, fb = self.serve(1600, 1200)
        for y in (0, 1, 600, 1183):
            row = picture[((y + 8) * 1600 + 8) * 4:((y + 8) * 1600 + 8 + 1584) * 4]
            self.assertEqual(fb[y * 1584 * 4:(y + 1) * 1584 * 4], row, "row %d" % y)

    def test_a_half_size_monitor_is_doubled_exactly(self):
        picture, fb = self.serve(792, 592)
        for y in (0, 1, 2, 591 * 2, 1183):
            source = picture[(y // 2) * 792 * 4:(y // 2 + 1) * 792 * 4]
            doubled = bytearray(len(source) * 2)
            for byte in range(4):
                doubled[byte::8] = source[byte::4]
                doubled[4 + byte::8] = source[byte::4]
            self.assertEqual(fb[y * 1584 * 4:(y + 1) * 1584 * 4], doubled, "row %d" % y)

    def test_a_wide_monitor_is_letterboxed(self):
        _, fb = self.serve(1920, 1080)
        blank = bytes(1584 * 4)
        rows = [fb[y * 1584 * 4:(y + 1) * 1584 * 4] for y in range(1184)]
        self.assertEqual([y for y in range(146) if rows[y] != blank], [])
        self.assertEqual([y for y in range(1037, 1184) if rows[y] != blank], [])
        self.assertNotEqual(rows[146], blank)
        self.assertNotEqual(rows[1036], blank)


class LostDuplicationTest(unittest.TestCase):
    def test_a_lost_duplication_reopens_at_once_then_at_most_once_a_second(self):
        picture = vytest.noise_picture(128, 96, seed=6)
        run = vytest.CaptureRun(self, [vytest.monitor(PRIMARY, 0, 0, 128, 96, primary=True)], [picture])
        # Lost twice in a row: the first loss reopens at once, and the reopened duplication is lost
        # again at its first frame, within the second after that reopen, so the next reopen waits.
        armed = time.monotonic()
        run.machine.set_fault("AcquireNextFrame", result=0x887a0026, times=2)
        for _ in range(2):
            self.assertIsNotNone(run.server.wait_stderr(lambda line: line == "AcquireNextFrame failed: 0x887a0026"))
        self.assertIsNotNone(run.server.wait_stdout(lambda line: line == "capture restarted: 128x96"))
        # What changes while the duplication is closed arrives with the reopened one's first frame.
        vytest.fill_rect(picture, 128, (0, 0, 30, 30), RED)
        run.machine.present(0, bytes(picture), dirty=[[0, 0, 30, 30]])
        self.assertIsNotNone(run.server.wait_stdout(lambda line: line == "capture restarted: 128x96"))
        # The test sees each line a little late, never early: the held-back reopen came at least a
        # second after the fault was armed.
        self.assertGreaterEqual(time.monotonic() - armed, 1.0)
        self.assertIsNotNone(run.updates_until(picture))
        vytest.fill_rect(picture, 128, (50, 50, 90, 70), RED)
        run.machine.present(0, bytes(picture), dirty=[[50, 50, 90, 70]])
        self.assertIsNotNone(run.updates_until(picture))


class ReadBackFailureTest(unittest.TestCase):
    """A frame whose read-back fails once is read again on the next cycle, however idle the desktop."""

    def test_a_present_whose_map_failed_still_reaches_the_client(self):
        picture = vytest.noise_picture(128, 96, seed=7)
        run = vytest.CaptureRun(self, [vytest.monitor(PRIMARY, 0, 0, 128, 96, primary=True)], [picture])
        run.machine.set_fault("Map", result=0x887a0005, times=1)
        vytest.fill_rect(picture, 128, (10, 20, 50, 40), RED)
        run.machine.present(0, bytes(picture), dirty=[[10, 20, 50, 40]])
        self.assertIsNotNone(run.server.wait_stderr(lambda line: line == "Map (staging) failed: 0x887a0005"))
        self.assertIsNotNone(run.updates_until(picture), "the present was lost with its failed read-back")
        self.assertEqual(run.server.err_lines.count("Map (staging) failed: 0x887a0005"), 1)

    def test_a_present_outlasting_the_quick_retries_and_the_next_failed_one_both_reach_the_client(self):
        """The first change fails to map 31 times (one try and every quick retry), the next once: the
        first is tried again at a slower pace until it is read, and the next run of failures gets its
        own line and its own retries."""
        failed = "Map (staging) failed: 0x887a0005"
        picture = vytest.noise_picture(128, 96, seed=9)
        run = vytest.CaptureRun(self, [vytest.monitor(PRIMARY, 0, 0, 128, 96, primary=True)], [picture])
        run.machine.set_fault("Map", result=0x887a0005, times=31)
        vytest.fill_rect(picture, 128, (10, 20, 50, 40), RED)
        run.machine.present(0, bytes(picture), dirty=[[10, 20, 50, 40]])
        self.assertIsNotNone(run.server.wait_stderr(lambda line: line == failed))
        self.assertIsNotNone(run.server.wait_stderr(
            lambda line: line == "could not read a frame back in 30 tries; trying again every 500 ms"))
        self.assertIsNotNone(run.updates_until(picture), "the present was lost after the quick retries")
        run.machine.set_fault("Map", result=0x887a0005, times=1)
        vytest.fill_rect(picture, 128, (60, 50, 100, 70), bytes([0, 200, 0, 255]))
        run.machine.present(0, bytes(picture), dirty=[[60, 50, 100, 70]])
        self.assertIsNotNone(run.server.wait_stderr(lambda line: line == failed), "the second run went unreported")
        self.assertIsNotNone(run.updates_until(picture), "the second present was lost with its failed read-back")
        self.assertEqual(run.server.err_lines.count(failed), 2)

    def test_a_staging_texture_failing_at_start_still_answers_the_first_request(self):
        picture = vytest.noise_picture(128, 96, seed=8)
        machine = {"faults": {"CreateTexture2D": {"result": 0x8007000e, "times": 1}}}
        run = vytest.CaptureRun(self, [vytest.monitor(PRIMARY, 0, 0, 128, 96, primary=True)], [picture],
                                machine=machine)
        self.assertEqual(run.client.fb, picture)
        self.assertIsNotNone(run.server.wait_stderr(lambda line: line == "CreateTexture2D (staging) failed: 0x8007000e"))
        self.assertFalse([line for line in run.server.out_lines if "idle desktop" in line], run.server.out_lines)


if __name__ == "__main__":
    unittest.main()
