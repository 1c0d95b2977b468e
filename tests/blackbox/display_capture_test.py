"""The real VymoraServer capturing the simulated desktop while its display configuration changes: on a
machine with two side-by-side monitors, another program makes the second one the primary display,
and the server restarts its capture there; the primary is unplugged and plugged back, and capture
follows it away and back; a new mode is announced once, whatever the backend. A Raw client's picture is compared byte for byte with the captured
monitor's framebuffer file. The server binds its fixed trace port, so the file runs in a private
network namespace."""
import time
import unittest

import vytest

vytest.enter_private_network()

WIDTH, HEIGHT = 320, 240


class PrimaryChangeTest(unittest.TestCase):
    def test_a_new_primary_display_is_what_the_client_sees(self):
        machine = vytest.Machine({})
        self.addCleanup(machine.close)
        first = bytes(vytest.noise_picture(WIDTH, HEIGHT, seed=11))
        second = bytes(vytest.noise_picture(WIDTH, HEIGHT, seed=12))
        machine.set_monitors([vytest.external_monitor(1, 0, 0, WIDTH, HEIGHT, primary=True),
                              vytest.external_monitor(2, WIDTH, 0, WIDTH, HEIGHT)], [first, second])
        port = vytest.free_port()
        server = machine.start_server("-p", str(port))
        self.addCleanup(server.stop)
        self.assertIsNotNone(server.wait_stdout(lambda line: "started server" in line, vytest.SERVER_START_SECONDS), server.err_lines)
        client = vytest.RfbClient(port, encodings=[vytest.RAW], framebuffer=True)
        self.addCleanup(client.close)
        client.request()
        client.read_update()
        self.assertEqual(client.fb, first)

        machine.make_primary(1)
        restarted = server.wait_stdout(lambda line: line.startswith("capture restarted: "), 30)
        self.assertEqual(restarted, "capture restarted: %dx%d" % (WIDTH, HEIGHT), server.out_lines)
        deadline = time.monotonic() + 10
        while client.fb != second and time.monotonic() < deadline:
            client.request(True)
            client.read_update()
        self.assertEqual(client.fb, second)


class ReplugTest(unittest.TestCase):
    def test_a_replugged_primary_is_captured_again_exactly(self):
        first = vytest.noise_picture(128, 96, seed=21)
        second = vytest.noise_picture(160, 120, seed=22)
        run = vytest.CaptureRun(self, [vytest.external_monitor(1, 0, 0, 128, 96, primary=True),
                                       vytest.external_monitor(2, 128, 0, 160, 120)], [first, second],
                                encodings=(vytest.RAW, vytest.DESKTOP_SIZE))
        self.assertEqual(run.client.fb, first)
        run.machine.plug(0, False)
        self.assertIsNotNone(run.server.wait_stdout(lambda line: line == "capture restarted: 160x120"),
                             run.server.out_lines)
        run.check_resized(self, 160, 120, second)
        # Plugged back where it was: the other monitor keeps its mode, yet the duplication is lost
        # with the desktop's change and the capture returns to the display at the origin.
        run.machine.plug(0, True)
        run.machine.arrange([(0, 0), (128, 0)])
        self.assertIsNotNone(run.server.wait_stdout(lambda line: line == "capture restarted: 128x96"),
                             run.server.out_lines)
        run.check_resized(self, 128, 96, first)


class ModeChangeTest(unittest.TestCase):
    def test_a_new_mode_is_announced_once_on_every_backend(self):
        for backend in ("dda", "gdi", "wgc"):
            with self.subTest(backend=backend):
                before = vytest.noise_picture(128, 96, seed=31)
                run = vytest.CaptureRun(self, [vytest.external_monitor(1, 0, 0, 128, 96, primary=True)], [before],
                                        "--capture", backend, encodings=(vytest.RAW, vytest.DESKTOP_SIZE))
                after = vytest.noise_picture(160, 120, seed=32)
                run.machine.set_monitors([vytest.external_monitor(1, 0, 0, 160, 120, primary=True)], [after])
                rects = run.updates_until(after)
                self.assertIsNotNone(rects, "the new mode's picture never came")
                # A present after it: any second announcement of the one change would come by then.
                vytest.fill_rect(after, 160, (10, 10, 50, 40), vytest.RED)
                run.machine.present(0, bytes(after), dirty=[[10, 10, 50, 40]])
                rects += run.updates_until(after) or []
                self.assertEqual(run.client.fb, after)
                sizes = [tuple(r[:4]) for r in rects if r[4] == vytest.DESKTOP_SIZE]
                self.assertEqual(sizes, [(0, 0, 160, 120)])
                run.server.stop()


if __name__ == "__main__":
    unittest.main()
