"""Capture from the virtual display driver's frame ring (--capture idd): the real VymoraServer on a
simulated machine whose driver has its monitor on the desktop, and a Raw client on 127.0.0.1 whose
picture is compared byte for byte with that monitor's framebuffer file. Presents of every kind, a
whole-frame reply, the fall-backs to Desktop Duplication when the driver speaks another protocol or
has no frames (and the way back when frames come), when its monitor leaves the desktop or the driver
is uninstalled, and a lost channel coming back. The server binds its fixed trace port, so the file runs
in a private network namespace."""
import os
import subprocess
import time
import unittest

import vytest

vytest.enter_private_network()

PANEL = "\\\\.\\DISPLAY1"
VIRTUAL = "\\\\.\\DISPLAY2"
ASKED = "capturing from the virtual display driver, as asked"
FALL_BACK = "the virtual display is not up yet; capturing through Desktop Duplication until it is"
LOST = "lost the virtual display frame channel"
LEFT = "the virtual display left the desktop; Desktop Duplication stands in until it is back"
STOPPED = "the virtual display driver stopped giving frames; Desktop Duplication stands in until it gives them again"
BACK = "the virtual display has frames; capturing from the virtual display driver again"


def capture_run(test, width, height, frames=None, seed=1):
    """The server capturing the driver's width x height monitor (monitor 1, right of a 64x48 panel)
    with --capture idd, and a client that takes DesktopSize; frames are the driver's frame ring
    settings. Returns the run and the two pictures."""
    panel = vytest.noise_picture(64, 48, seed=seed + 100)
    virtual = vytest.noise_picture(width, height, seed=seed)
    monitors = [vytest.monitor(PANEL, 0, 0, 64, 48, primary=True),
                vytest.monitor(VIRTUAL, 64, 0, width, height, driver=True)]
    machine = {"devices": [vytest.driver_device()], "virtualDisplay": {"frames": frames or {}}}
    run = vytest.CaptureRun(test, monitors, [panel, virtual], "--capture", "idd", machine=machine,
                            encodings=(vytest.RAW, vytest.DESKTOP_SIZE))
    return run, panel, virtual


class FrameTest(unittest.TestCase):
    def test_presents_reach_the_client_exactly(self):
        run, _, picture = capture_run(self, 1584, 1184)
        lines = run.server.out_lines
        at = lines.index(ASKED)
        self.assertEqual(lines[at + 1], "capturing 1584x1184 from the virtual display driver (3 slots, ring 1)")
        self.assertEqual((run.client.width, run.client.height), (1584, 1184))
        self.assertEqual(run.client.fb, picture)
        run.check_presents(self, picture, 1584, 1184, index=1)

    def test_a_whole_frame_reply_sends_only_the_blocks_that_changed(self):
        # A frame the driver sends whole vouches for no rectangle: it is compared with the picture
        # before, so a small change costs a few blocks, not the screen, and the client still ends exact.
        width, height = 320, 240
        run, _, picture = capture_run(self, width, height)
        vytest.fill_rect(picture, width, (100, 100, 110, 110), bytes([60, 0, 255, 255]))
        run.machine.present(1, bytes(picture), dirty=[], frame={"flags": 2})
        rects = run.updates_until(picture)
        self.assertIsNotNone(rects)
        sent = sum(w * h for _, _, w, h in (r[:4] for r in rects))
        self.assertLessEqual(sent, 32 * 32)

    def test_an_abandoned_frame_is_skipped_and_the_next_one_arrives(self):
        width, height = 128, 96
        run, _, picture = capture_run(self, width, height)
        skipped = bytearray(picture)
        vytest.fill_rect(skipped, width, (0, 0, 20, 20), vytest.RED)
        run.machine.present(1, bytes(skipped), dirty=[[0, 0, 20, 20]], frame={"abandon": True})
        time.sleep(0.3)
        vytest.fill_rect(picture, width, (50, 50, 60, 60), vytest.RED)
        run.machine.present(1, bytes(picture), dirty=[[50, 50, 60, 60]])
        self.assertIsNotNone(run.updates_until(picture))

    def test_a_lost_channel_is_reported_once_and_the_picture_comes_back(self):
        width, height = 128, 96
        run, _, picture = capture_run(self, width, height)
        run.machine.edit(lambda m: m["virtualDisplay"]["frames"].__setitem__("answers", [{"replyLength": 1055}]))
        self.assertIsNotNone(run.server.wait_stderr(lambda line: line == LOST))
        vytest.fill_rect(picture, width, (10, 10, 40, 30), vytest.RED)
        run.machine.present(1, bytes(picture), dirty=[[10, 10, 40, 30]])
        self.assertIsNotNone(run.updates_until(picture))
        run.server.drain(0.5)
        self.assertEqual(run.server.err_lines.count(LOST), 1)


class DepartureTest(unittest.TestCase):
    """The driver's monitor going away mid-session leaves the client on the remaining desktop, and
    the panel's presents reach it."""

    def check_panel_served(self, run, panel):
        run.check_resized(self, 64, 48, panel)
        vytest.fill_rect(panel, 64, (5, 5, 30, 20), vytest.RED)
        run.machine.present(0, bytes(panel), dirty=[[5, 5, 30, 20]])
        self.assertIsNotNone(run.updates_until(panel), "the panel's present never came")

    def test_a_detached_monitor_falls_back_to_the_panel(self):
        run, panel, _ = capture_run(self, 128, 96)
        run.machine.detach(1)
        self.assertIsNotNone(run.server.wait_stderr(lambda line: line == LEFT), run.server.err_lines)
        self.check_panel_served(run, panel)

    def test_a_detached_monitor_names_the_stand_by_it_took_once(self):
        """The fall-back line names what really started, or says that nothing did; the one line that
        says where the capture goes is the stand-by's own."""
        duplication = "capturing 64x48 at 0,0 through Desktop Duplication"
        cases = [
            ("Desktop Duplication", {}, LEFT, duplication),
            ("GDI", {"DuplicateOutput": {"result": 0x80070005}},
             "the virtual display left the desktop; GDI stands in until it is back",
             "capturing 64x48 at 0,0 through GDI"),
            ("nothing", {"DuplicateOutput": {"result": 0x80070005}, "GetDC": {"result": 0}},
             "the virtual display left the desktop; neither Desktop Duplication nor GDI would start, so nothing "
             "is captured until it is back", None),
        ]
        for name, faults, line, started in cases:
            with self.subTest(name):
                run, _, _ = capture_run(self, 128, 96)
                before = len(run.server.out_lines)
                for api, entry in faults.items():
                    run.machine.set_fault(api, **entry)
                run.machine.detach(1)
                self.assertIsNotNone(run.server.wait_stderr(lambda l: "the virtual display left" in l),
                                     run.server.err_lines)
                self.assertEqual(run.server.err_lines[-1], line)
                run.server.stop()
                run.server.drain()
                after = run.server.out_lines[before:]
                captures = [l for l in after + run.server.err_lines if "capturing" in l and "through" in l]
                self.assertEqual(captures, [started] if started else [], after)

    def test_an_uninstalled_driver_falls_back_to_the_panel(self):
        run, panel, _ = capture_run(self, 128, 96)
        done = subprocess.run([vytest.server_path(), "--uninstall-driver", ""], stdin=subprocess.DEVNULL,
                              env=dict(os.environ, **run.machine.env()), capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIsNotNone(run.server.wait_stderr(lambda line: line == STOPPED), run.server.err_lines)
        self.check_panel_served(run, panel)


class FallBackTest(unittest.TestCase):
    def test_a_driver_of_another_protocol_leaves_the_capture_to_desktop_duplication(self):
        run, panel, _ = capture_run(self, 128, 96, frames={"protocol": 1})
        self.assertIsNotNone(run.server.wait_stderr(lambda line: line == FALL_BACK))
        errors = run.server.err_lines
        at = errors.index("the virtual display driver speaks protocol 1, expected 2; frames need a matching driver")
        self.assertEqual(errors[at + 1], FALL_BACK)
        self.assertEqual(run.client.fb, panel)

    def test_a_driver_without_frames_is_given_two_seconds(self):
        started = time.monotonic()
        run, panel, _ = capture_run(self, 128, 96, frames={"generation": 0})
        self.assertGreater(time.monotonic() - started, 2.0)
        self.assertIsNotNone(run.server.wait_stderr(lambda line: line == FALL_BACK))
        errors = run.server.err_lines
        at = errors.index("the virtual display driver has no frames to give; nothing is being composited to it")
        self.assertEqual(errors[at + 1], FALL_BACK)
        self.assertEqual(run.client.fb, panel)

    def test_frames_that_come_later_end_the_fall_back(self):
        run, panel, virtual = capture_run(self, 128, 96, frames={"generation": 0})
        self.assertEqual(run.client.fb, panel)
        run.machine.edit(lambda m: m["virtualDisplay"]["frames"].__setitem__("generation", 1))
        self.assertIsNotNone(run.server.wait_stdout(lambda line: line == BACK), run.server.out_lines)
        run.check_resized(self, 128, 96, virtual)
        vytest.fill_rect(virtual, 128, (20, 10, 60, 40), vytest.RED)
        run.machine.present(1, bytes(virtual), dirty=[[20, 10, 60, 40]])
        self.assertIsNotNone(run.updates_until(virtual), "the driver's present never came")


if __name__ == "__main__":
    unittest.main()
