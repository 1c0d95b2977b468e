"""How the server picks its capture backend: the real VymoraServer without -T on simulated machines
(an old Windows build, no DXGI, a duplication that is refused, an unreadable build number), with each
kind of --capture word, and with the capture target named by a fake tray on a machine with two
monitors: before any client, where it outlasts the start-up fallback, and with a client, after which
its monitor is unplugged. The server binds its fixed trace port, so the file runs in a private network
namespace."""
import unittest

import vytest

vytest.enter_private_network()

PRIMARY = "\\\\.\\DISPLAY1"
SECOND = "\\\\.\\DISPLAY2"
GAVE_UP = ["no way to capture this screen", "cannot init capture!", "failed to start server"]


def one_monitor():
    return [vytest.monitor(PRIMARY, 0, 0, 64, 48, primary=True)]


class ChoiceTest(unittest.TestCase):
    def run_server(self, machine, *options, ends=False):
        """The server on one monitor of the machine: run to its end, or once it started serving."""
        self.machine = vytest.Machine(machine)
        self.addCleanup(self.machine.close)
        self.machine.set_monitors(one_monitor())
        start = self.machine.ended_server if ends else self.machine.serving_server
        server = start("-p", str(vytest.free_port()), *options)
        self.addCleanup(server.stop)
        return server

    def chooser_lines(self, server, first):
        """The standard error lines from the first one that begins with first."""
        lines = server.err_lines
        starts = [i for i, line in enumerate(lines) if line.startswith(first)]
        self.assertTrue(starts, lines)
        return lines[starts[0]:]

    def test_a_backend_this_build_lacks_ends_the_server(self):
        cases = [
            # Where the choice ends in GDI, frames flow: gdi_capture_test.py.
            ({}, ["--capture", "sck"], None,
             ["--capture sck is a macOS backend; this build has no such path"]),
        ]
        for machine, options, out, err in cases:
            with self.subTest(machine=machine, options=options):
                server = self.run_server(machine, *options, ends=True)
                self.assertEqual(server.proc.returncode, 1)
                # The plugin asks the chooser three times before it gives up.
                self.assertEqual(self.chooser_lines(server, err[0]), err * 3 + GAVE_UP)
                if out:
                    self.assertEqual(server.out_lines.count(out), 3, server.out_lines)

    def test_machines_that_can_duplicate_capture_through_desktop_duplication(self):
        cases = [
            ({"windowsBuild": 9200}, [], None),
            # An unreadable build number counts as a recent one.
            ({"faults": {"RtlGetVersion": {"missing": True}}}, [], None),
            ({}, ["--capture", "DDA"], "capturing through Desktop Duplication, as asked"),
            ({}, ["--capture", "auto"], None),
        ]
        for machine, options, asked in cases:
            with self.subTest(machine=machine, options=options):
                server = self.run_server(machine, *options)
                lines = server.out_lines
                self.assertIn("capturing 64x48 at 0,0 through Desktop Duplication", lines)
                at = lines.index("capturing 64x48 at 0,0 through Desktop Duplication")
                self.assertEqual(lines[at - 1], asked or "loaded plugin: VyWinCapture")
                self.assertTrue(any("started server" in line for line in lines), server.err_lines)
                server.stop()


class CaptureTargetTest(unittest.TestCase):
    def test_a_monitor_the_tray_names_before_any_client_outlasts_the_start_up_fallback(self):
        first = vytest.noise_picture(128, 96, seed=1)
        second = vytest.noise_picture(128, 96, seed=2)
        machine = vytest.Machine()
        self.addCleanup(machine.close)
        machine.set_monitors([vytest.monitor(PRIMARY, 0, 0, 128, 96, primary=True),
                              vytest.monitor(SECOND, 128, 0, 128, 96)], [first, second])
        tray = vytest.FakeTray(machine.folder.name)
        self.addCleanup(tray.close)
        port = vytest.free_port()
        server = machine.start_server("-p", str(port), "--ipc", tray.path)
        self.addCleanup(server.stop)
        tray.accept()
        self.assertIsNotNone(tray.expect("STARTED\t", 30), server.err_lines)
        tray.send("CAPTURE_DISPLAY %s\n" % SECOND)
        self.assertIsNotNone(server.wait_stdout(lambda line: line == "capture restarted for %s" % SECOND),
                             server.err_lines)

        client = vytest.RfbClient(port, encodings=[vytest.RAW], framebuffer=True)
        self.addCleanup(client.close)
        client.request()
        client.read_update()
        self.assertEqual(client.fb, second)
        # A client that reports no orientation has the stored display request applied a second after
        # its set-up: an "off", which must leave the monitor the tray named alone.
        self.assertIsNotNone(server.wait_stdout(lambda line: "|server|startup-ready|" in line))
        self.assertIsNotNone(server.wait_stdout(lambda line: "|server|settled|" in line))
        self.assertEqual([line for line in server.out_lines if "capture switch:" in line], [])
        client.request()
        client.read_update()
        self.assertEqual(client.fb, second)

    def test_the_tray_names_a_monitor_and_its_unplugging_falls_back_to_the_primary(self):
        first = vytest.noise_picture(128, 96, seed=1)
        second = vytest.noise_picture(128, 96, seed=2)
        run = vytest.CaptureRun(self, [vytest.monitor(PRIMARY, 0, 0, 128, 96, primary=True),
                                       vytest.monitor(SECOND, 128, 0, 128, 96)], [first, second], tray=True)
        self.assertEqual(run.client.fb, first)

        run.tray.send("CAPTURE_DISPLAY %s\n" % SECOND)
        self.assertIsNotNone(run.server.wait_stdout(lambda line: line == "capture restarted for %s" % SECOND),
                             run.server.err_lines)
        self.assertIn("capturing 128x96 at 128,0 through Desktop Duplication", run.server.out_lines)
        self.assertIsNotNone(run.updates_until(second))

        run.machine.edit(lambda m: m["monitors"][1].__setitem__("attached", False))
        self.assertIsNotNone(run.server.wait_stderr(
            lambda line: line == "requested capture output is gone, falling back to the primary", 20))
        self.assertIsNotNone(run.server.wait_stdout(lambda line: line == "capture restarted: 128x96"))
        self.assertIn("capturing 128x96 at 0,0 through Desktop Duplication", run.server.out_lines)
        self.assertIsNotNone(run.updates_until(first))


if __name__ == "__main__":
    unittest.main()
