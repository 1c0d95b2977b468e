"""The real VymoraServer driving the virtual display on a simulated x64 laptop with the driver
installed, asked by a fake tray and watched by real RFB clients: it mirrors the tablet's mode, tells
the driver nothing new for the same request, extends onto every custom size and captures the virtual
monitor (the client's picture equal to its framebuffer file), gives the PC its arrangement and scale
back when switched off and when the last client leaves, and puts a display of its own in place of a
panel whose lid is shut. The server binds its fixed trace port, so the file runs in a private network
namespace."""
import os
import re
import time
import unittest

import vytest

vytest.enter_private_network()

PANEL_TARGET = 0x1100
DRIVER_TARGET = 0x2400
VIRTUAL_MONITOR = "\\\\.\\DISPLAY2"
ORIGIN = "dGVzdA"
TAIL = " 0 0 0 0 0.00 0.00 none none"


def state_fields(line):
    return line.split(" ")[1:]


class DisplayRun:
    """The server with -d on a machine of the given monitors, its tray, and one client connected."""

    def __init__(self, test, monitors, picture=None):
        self.test = test
        self.machine = vytest.Machine({"lid": "open", "devices": [vytest.driver_device()],
                                       "virtualDisplay": {"framebuffer": "idd.raw"}})
        test.addCleanup(self.machine.close)
        self.machine.set_monitors(monitors)
        if picture is not None:
            with open(os.path.join(self.machine.folder.name, "idd.raw"), "wb") as f:
                f.write(picture)
        self.tray = vytest.FakeTray(self.machine.folder.name)
        test.addCleanup(self.tray.close)
        self.port = vytest.free_port()
        self.server = self.machine.start_server("-p", str(self.port), "-d", "--ipc", self.tray.path)
        test.addCleanup(self.server.stop)
        self.tray.accept()
        test.assertIsNotNone(self.tray.expect("STARTED\t", 30), self.server.err_lines)
        self.client = vytest.RfbClient(self.port, encodings=[vytest.RAW])
        test.addCleanup(self.client.close)
        test.assertIsNotNone(self.tray.expect("CLIENT_CONNECTED 1"))
        self.scale_record = os.path.join(self.machine.appdata, "Halvorne Vare", "display-scale.txt")

    def ask(self, request_id, enabled, width, height, hidpi, mirror, scale):
        """Sends one request; returns its settled state line."""
        self.tray.send("DISPLAY %d %d %d %d %d %d %d %s\n"
                       % (enabled, width, height, hidpi, mirror, scale, request_id, ORIGIN))
        return self.settled(request_id)

    def settled(self, request_id, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            line = self.tray.expect("DISPLAY_STATE ", max(0.1, deadline - time.monotonic()))
            if line is None:
                break
            fields = state_fields(line)
            if fields[10] == str(request_id) and fields[11] == "1":
                return line
        self.test.fail("no settled state for request %d: %s" % (request_id, self.server.err_lines[-20:]))

    def logged(self, text, count=1, timeout=30.0):
        """How many display-log lines (on standard error) hold text, once there are count of them
        (or the time is up) and the lines written meanwhile are in."""
        seen = [sum(1 for line in self.server.err_lines if text in line)]

        def match(line):
            seen[0] += 1 if text in line else 0
            return seen[0] >= count
        if seen[0] < count:
            self.server.wait_stderr(match, timeout)
        self.server.wait_stderr(lambda _: False, 0.2)
        return sum(1 for line in self.server.err_lines if text in line)

    def printed(self, text, timeout=30.0):
        """True once standard output has held the line text."""
        return text in self.server.out_lines or self.server.wait_stdout(lambda line: line == text, timeout) is not None

    def panel(self):
        """Where the panel is, its size, its scale (as its dpi) and whether it is on the desktop."""
        panel = next(m for m in self.machine.read()["monitors"] if not m.get("driver"))
        return (panel["x"], panel["y"], panel["width"], panel["height"], panel["dpi"], panel.get("primary"),
                panel.get("attached", True))

    def driver_monitors(self):
        return [m for m in self.machine.read()["monitors"] if m.get("driver")]


class DisplayManagerTest(unittest.TestCase):
    def test_mirror_extend_resize_and_give_the_pc_back(self):
        picture = bytes(vytest.noise_picture(1000, 800, seed=35))
        run = DisplayRun(self, [vytest.built_in_panel(primary=True)], picture)
        before = run.panel()

        run.tray.send("DISPLAY 1 1584 1184 0 1 150 1 %s\n" % ORIGIN)
        first = run.tray.expect("DISPLAY_STATE ")
        self.assertEqual(state_fields(first)[10:12], ["1", "0"], first)
        mirrored = run.settled(1)
        self.assertEqual(mirrored, "DISPLAY_STATE 1 1584 1184 0 1 %d 0 150 0 0 1 1 %d%s"
                         % (DRIVER_TARGET, PANEL_TARGET, TAIL))
        self.assertEqual(run.logged("attaching the monitor, preferring mode 0 of 6"), 1)
        self.assertTrue(os.path.exists(run.scale_record))

        run.ask(2, 1, 1584, 1184, 0, 1, 150)
        self.assertEqual(run.logged("already attached, preferring mode 0; nothing to tell it"), 1)

        extended = run.ask(3, 1, 1000, 800, 0, 0, 100)
        self.assertEqual(state_fields(extended)[:5], ["1", "1000", "800", "0", "0"], extended)
        self.assertEqual(run.logged("telling the driver to prefer mode 6 of 7"), 1)
        self.assertTrue(run.printed("[Server] capture switch: primary -> %s" % VIRTUAL_MONITOR), run.server.out_lines)
        self.assertTrue(run.printed("capture restarted for %s" % VIRTUAL_MONITOR), run.server.out_lines)
        watcher = vytest.RfbClient(run.port, encodings=[vytest.RAW], framebuffer=True)
        self.addCleanup(watcher.close)
        self.assertEqual((watcher.width, watcher.height), (1000, 800))
        deadline = time.monotonic() + 10
        watcher.request()
        watcher.read_update()
        while watcher.fb != picture and time.monotonic() < deadline:
            watcher.request(True)
            watcher.read_update()
        self.assertEqual(watcher.fb, picture)

        resized = run.ask(4, 1, 1200, 900, 0, 0, 100)
        self.assertEqual(state_fields(resized)[:5], ["1", "1200", "900", "0", "0"], resized)
        self.assertEqual(run.logged("telling the driver to prefer mode 6 of 7", 2), 2)
        self.assertEqual(run.machine.read()["virtualDisplay"]["modes"][6], [1200, 900])

        hidpi = run.ask(5, 1, 1584, 1184, 1, 0, 90)
        self.assertEqual(state_fields(hidpi)[:5], ["1", "1584", "1184", "1", "0"], hidpi)
        self.assertEqual(state_fields(hidpi)[7], "100")
        self.assertEqual(run.machine.read()["virtualDisplay"]["modes"][6], [3168, 2368])
        run.ask(6, 1, 1584, 1184, 1, 0, 600)
        self.assertEqual(run.logged("the scale did not reach 500%"), 1)

        off = run.ask(7, 0, 1584, 1184, 0, 0, 100)
        self.assertEqual(state_fields(off)[0], "0", off)
        self.assertEqual(run.panel(), before)
        self.assertEqual(run.driver_monitors(), [])
        self.assertFalse(os.path.exists(run.scale_record))

        # The last client leaving takes the display away and stops the manager.
        run.ask(8, 1, 1584, 1184, 0, 1, 150)
        self.assertTrue(os.path.exists(run.scale_record))
        watcher.close()
        run.client.close()
        self.assertIsNotNone(run.tray.expect("CLIENT_DISCONNECTED 0"))
        reset = run.tray.expect("DISPLAY_STATE 0 ")
        self.assertIsNotNone(reset, run.server.err_lines[-20:])
        self.assertEqual(run.panel(), before)
        self.assertEqual(run.driver_monitors(), [])
        self.assertFalse(os.path.exists(run.scale_record))
        observed = run.machine.wait_observed(lambda o: o.get("power", {}).get("registrations") == 0)
        self.assertEqual(observed.get("power", {}).get("registrations"), 0, observed)

    def test_a_shut_lid_on_a_panel_only_laptop_brings_a_stand_in(self):
        run = DisplayRun(self, [vytest.built_in_panel(primary=True)])
        run.ask(1, 1, 1584, 1184, 0, 1, 150)
        off = run.ask(2, 0, 1584, 1184, 0, 1, 150)
        self.assertEqual(state_fields(off)[0], "0", off)

        run.machine.set_lid(False)
        changed = run.server.wait_stdout(lambda line: line.startswith("[Server] display state changed underneath us"),
                                         20)
        self.assertEqual(changed, "[Server] display state changed underneath us: enabled=1 mirror=0 virtual=%d "
                         "target=%d" % (DRIVER_TARGET, PANEL_TARGET), run.server.err_lines[-20:])
        run.tray.send("DISPLAY_QUERY\n")
        standin = state_fields(run.tray.expect("DISPLAY_STATE "))
        self.assertEqual(standin[0:3] + standin[8:9], ["1", "1920", "1200", "1"], standin)

        run.machine.set_lid(True)
        gone = run.server.wait_stdout(lambda line: line.startswith("[Server] display state changed underneath us"),
                                      20)
        self.assertEqual(gone, "[Server] display state changed underneath us: enabled=0 mirror=0 virtual=0 target=0")
        self.assertEqual(run.logged("the lid is shut"), 1)
        self.assertEqual(run.driver_monitors(), [])

    def test_an_external_monitor_means_no_stand_in(self):
        run = DisplayRun(self, [vytest.built_in_panel(primary=True), vytest.external_monitor(2, 1920, 0)])
        run.ask(1, 0, 1584, 1184, 0, 1, 150)
        run.ask(2, 1, 1584, 1184, 0, 1, 150)
        run.ask(3, 0, 1584, 1184, 0, 1, 150)
        run.machine.set_lid(False)
        self.assertIsNotNone(run.server.wait_stderr(lambda line: "the lid is shut; this PC has 2 display(s)" in line))
        time.sleep(0.5)
        underneath = "[Server] display state changed underneath us"
        run.server.wait_stdout(lambda line: line.startswith(underneath), 0.5)
        self.assertEqual([line for line in run.server.out_lines if line.startswith(underneath)], [])


if __name__ == "__main__":
    unittest.main()
