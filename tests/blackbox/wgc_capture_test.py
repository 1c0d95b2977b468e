"""Desktop capture through Windows.Graphics.Capture: the real VymoraServer without -T on simulated
machines, and a Raw client on 127.0.0.1 whose picture is compared byte for byte with the monitor's
framebuffer file. Presents of every kind with and without the compositor's dirty regions; how the
chooser comes to this backend or passes it by; a thread already in another apartment; a capture that
will not restart for a while. The server binds its fixed trace port, so the file runs in a private
network namespace."""
import time
import unittest

import vytest

vytest.enter_private_network()

PRIMARY = "\\\\.\\DISPLAY1"
RED = vytest.RED
BLUE = b"\xff\x00\x00\xff"
ASKED = "capturing through Windows.Graphics.Capture, as asked"
FELL_BACK = "Desktop Duplication would not start; capturing through Windows.Graphics.Capture"
TO_GDI = "nothing better would start; capturing through GDI"
GAVE_UP = ["no way to capture this screen", "cannot init capture!", "failed to start server"]


def capturing(width, height, damage=False):
    return "capturing %dx%d at 0,0 through Windows.Graphics.Capture%s" % (
        width, height, ", with damage from the compositor" if damage else "")


class PresentTable(unittest.TestCase):
    WIDTH, HEIGHT = 480, 320

    def check_table(self, damage):
        picture = vytest.noise_picture(self.WIDTH, self.HEIGHT, seed=1)
        run = vytest.CaptureRun(self, [vytest.monitor(PRIMARY, 0, 0, self.WIDTH, self.HEIGHT, primary=True)],
                                [picture], "--capture", "wgc",
                                machine={"graphicsCapture": {"dirtyRegions": damage}})
        lines = run.server.out_lines
        at = lines.index(ASKED)
        self.assertEqual(lines[at + 1:at + 3], [capturing(self.WIDTH, self.HEIGHT, damage), "awaiting frame..."])
        self.assertEqual(run.client.fb, picture)
        run.check_presents(self, picture, self.WIDTH, self.HEIGHT, regionless=True)

    def test_presents_reach_the_client_exactly_with_the_compositors_damage(self):
        self.check_table(True)

    def test_presents_reach_the_client_exactly_by_comparing_pictures(self):
        self.check_table(False)


class ChoiceTest(unittest.TestCase):
    def run_server(self, machine, *options, ends=False):
        """The server on a 64x48 monitor: run to its end, or once it started serving."""
        self.machine = vytest.Machine(machine)
        self.addCleanup(self.machine.close)
        self.machine.set_monitors([vytest.monitor(PRIMARY, 0, 0, 64, 48, primary=True)])
        start = self.machine.ended_server if ends else self.machine.serving_server
        server = start("-p", str(vytest.free_port()), *options)
        self.addCleanup(server.stop)
        return server

    def test_an_old_build_asked_for_it_gives_up_without_touching_the_runtime(self):
        server = self.run_server({"windowsBuild": 18361, "countCalls": ["RoInitialize", "RoGetActivationFactory"]},
                                 "--capture", "wgc", ends=True)
        self.assertEqual(server.proc.returncode, 1)
        self.assertEqual(server.out_lines.count(ASKED), 3)
        self.assertEqual(server.err_lines[-3:], GAVE_UP)
        self.assertIn("Windows.Graphics.Capture is not available on this system", server.err_lines)
        self.assertEqual(self.machine.observed().get("calls", {}), {})

    def test_the_tray_hears_of_a_capture_that_will_not_start_as_such(self):
        machine = vytest.Machine({"windowsBuild": 18361})
        self.addCleanup(machine.close)
        machine.set_monitors([vytest.monitor(PRIMARY, 0, 0, 64, 48, primary=True)])
        tray = vytest.FakeTray(machine.folder.name)
        self.addCleanup(tray.close)
        server = machine.start_server("-p", str(vytest.free_port()), "--capture", "wgc", "--ipc", tray.path)
        self.addCleanup(server.stop)
        tray.accept()
        lines = []
        while lines[-1:] != [None]:
            lines.append(tray.line(30))
        self.assertIn("CAP_NEEDED", lines)
        self.assertFalse([line for line in lines if line and line.startswith("PORT_CONFLICT")], lines)
        self.assertEqual(server.proc.wait(30), 1)

    def test_without_dxgi_neither_duplication_nor_it_starts_when_asked(self):
        cases = [("dda", "CreateDXGIFactory1 failed: 0x8007007e"), ("wgc", "D3D11CreateDevice failed: 0x8007007e")]
        for backend, why in cases:
            with self.subTest(backend=backend):
                server = self.run_server({"faults": {"dxgi.dll": {"missing": True}}}, "--capture", backend, ends=True)
                self.assertEqual(server.proc.returncode, 1)
                self.assertIn(why, server.err_lines)
                self.assertEqual(server.err_lines[-3:], GAVE_UP)
                server.stop()

    def test_a_refused_duplication_falls_back_to_it(self):
        picture = vytest.noise_picture(64, 48, seed=4)
        run = vytest.CaptureRun(self, [vytest.monitor(PRIMARY, 0, 0, 64, 48, primary=True)], [picture],
                                machine={"faults": {"DuplicateOutput": {"result": 0x80070005}}})
        self.assertIsNotNone(run.server.wait_stderr(lambda line: line == FELL_BACK))
        self.assertIn(capturing(64, 48), run.server.out_lines)
        self.assertEqual(run.client.fb, picture)
        vytest.fill_rect(picture, 64, (5, 5, 30, 20), RED)
        run.machine.present(0, bytes(picture), dirty=[[5, 5, 30, 20]])
        self.assertIsNotNone(run.updates_until(picture))

    def test_where_it_cannot_run_a_refused_duplication_ends_in_gdi(self):
        refused = {"DuplicateOutput": {"result": 0x80070005}}
        cases = [
            {"windowsBuild": 17763, "faults": refused},
            {"faults": dict(refused, RoGetActivationFactory={"missing": True})},
            {"faults": dict(refused, IsSupported={"result": 0x80004005})},
        ]
        for machine in cases:
            with self.subTest(machine=machine):
                server = self.run_server(machine)
                self.assertIsNotNone(server.wait_stderr(lambda line: line == TO_GDI), server.err_lines)
                self.assertIn("DuplicateOutput failed: 0x80070005", server.err_lines)
                self.assertNotIn(FELL_BACK, server.err_lines)
                self.assertFalse(any("Windows.Graphics.Capture" in line for line in server.out_lines))
                server.stop()

    def test_a_thread_in_another_apartment_still_captures(self):
        picture = vytest.noise_picture(64, 48, seed=5)
        run = vytest.CaptureRun(self, [vytest.monitor(PRIMARY, 0, 0, 64, 48, primary=True)], [picture],
                                "--capture", "wgc", machine={"faults": {"RoInitialize": {"result": 0x80010106}}})
        self.assertIn(capturing(64, 48), run.server.out_lines)
        self.assertEqual(run.client.fb, picture)


class RestartTest(unittest.TestCase):
    def test_a_capture_that_will_not_start_is_tried_once_a_second_until_it_does(self):
        picture = vytest.noise_picture(128, 96, seed=6)
        run = vytest.CaptureRun(self, [vytest.monitor(PRIMARY, 0, 0, 128, 96, primary=True)], [picture],
                                "--capture", "wgc", machine={"countCalls": ["D3D11CreateDevice"]})
        run.machine.set_fault("StartCapture", result=0x80004005)
        # The display moves: the backend reopens on the new rectangle, and StartCapture refuses.
        run.machine.edit(lambda m: m["monitors"][0].__setitem__("x", 16))
        self.assertIsNotNone(run.server.wait_stdout(lambda line: line == "display changed: 128x96 at 16,0"))
        first = run.server.wait_stderr(lambda line: line == "StartCapture failed")
        self.assertIsNotNone(first)
        armed = time.monotonic()
        before = run.machine.observed().get("calls", {}).get("D3D11CreateDevice", 0)
        # Tried again a second later: the test sees the lines late, never early, so more tries than
        # whole seconds passed (and the first) would be tries too often.
        self.assertIsNotNone(run.server.wait_stderr(lambda line: line == "StartCapture failed", 60))
        run.server.drain(0.2)
        tries = run.server.err_lines.count("StartCapture failed")
        self.assertGreaterEqual(tries, 2)
        self.assertLessEqual(tries, int(time.monotonic() - armed) + 2)
        made = run.machine.wait_observed(lambda o: True).get("calls", {}).get("D3D11CreateDevice", 0) - before
        self.assertLessEqual(made, int(time.monotonic() - armed) + 2)

        # Presented while no capture runs: the first frame of the one that starts is all that carries it.
        vytest.fill_rect(picture, 128, (70, 50, 120, 90), BLUE)
        run.machine.present(0, bytes(picture), dirty=[[70, 50, 120, 90]])
        run.machine.clear_faults()
        self.assertIsNotNone(run.server.wait_stdout(
            lambda line: line == "capturing 128x96 at 16,0 through Windows.Graphics.Capture"))
        self.assertIsNotNone(run.updates_until(picture))
        vytest.fill_rect(picture, 128, (10, 10, 60, 40), RED)
        run.machine.present(0, bytes(picture), dirty=[[10, 10, 60, 40]])
        self.assertIsNotNone(run.updates_until(picture))


if __name__ == "__main__":
    unittest.main()
