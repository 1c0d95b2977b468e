"""The virtual display driver on the simulated machine, seen by the real VymoraServer: a device
installed step by step by another process (vy_device_tool) changes the support value the server
reports to a fake tray; and on a machine whose driver monitor is on the desktop at start, the server
captures that monitor when the tray names it, the client's picture equal to its framebuffer file. The
server binds its fixed trace port, so the file runs in a private network namespace."""
import os
import unittest

import vytest

vytest.enter_private_network()

PANEL = "\\\\.\\DISPLAY1"
DRIVER_MONITOR = "\\\\.\\DISPLAY2"
WIDTH, HEIGHT = 128, 96


class InstallationTest(unittest.TestCase):
    def test_each_step_of_an_installation_changes_the_support_value(self):
        machine = vytest.Machine({})
        self.addCleanup(machine.close)
        tray = vytest.server_with_fake_tray(self, machine)
        support = tray.display_support
        self.assertEqual(support(), "1")
        steps = [
            (("create",), "1"),
            (("bind", vytest.DRIVER_INF), "0"),
            (("restart",), "0"),
            (("remove",), "1"),
        ]
        for args, expected in steps:
            with self.subTest(step=args[0]):
                self.assertEqual(vytest.device_tool(machine, *args), (0, ""))
                self.assertEqual(support(), expected)
                if args[0] == "bind":
                    device = machine.read()["devices"][0]
                    self.assertEqual(device["driverPackage"], "oem0.inf")
                    machine.edit(lambda m: m["devices"][0].__setitem__("problem", 10))
                    self.assertEqual(support(), "4")
                    machine.edit(lambda m: m["devices"][0].__setitem__("problem", 0))
        self.assertEqual(machine.read()["devices"], [])
        self.assertEqual(vytest.device_tool(machine, "remove"), (1, str(0xE000020B)))

    def test_a_machine_that_is_not_elevated_refuses_the_installation(self):
        machine = vytest.Machine({"elevated": False})
        self.addCleanup(machine.close)
        self.assertEqual(vytest.device_tool(machine, "create"), (1, "5"))
        self.assertNotIn("devices", machine.read())


class DriverMonitorTest(unittest.TestCase):
    def test_the_tray_names_the_driver_monitor_and_the_client_sees_its_picture(self):
        panel = vytest.noise_picture(WIDTH, HEIGHT, seed=3)
        virtual = bytes(vytest.noise_picture(WIDTH, HEIGHT, seed=4))
        machine = {"devices": [vytest.driver_device()],
                   "virtualDisplay": vytest.driver_monitor_at_start(WIDTH, HEIGHT, "idd.raw")}
        run = vytest.CaptureRun(self, [vytest.monitor(PANEL, 0, 0, WIDTH, HEIGHT, primary=True)], [panel],
                                machine=machine, tray=True, first_update=False)
        # The server is running: its framebuffer is written under the machine's lock, as every writer does.
        def write_virtual(_machine):
            with open(os.path.join(run.machine.folder.name, "idd.raw"), "wb") as f:
                f.write(virtual)
        run.machine.edit(write_virtual)
        run.client.request()
        run.client.read_update()
        self.assertEqual(run.client.fb, bytes(panel))

        monitors = run.machine.read()["monitors"]
        self.assertEqual([(m["name"], m["x"], m.get("driver", False)) for m in monitors],
                         [(PANEL, 0, False), (DRIVER_MONITOR, WIDTH, True)])
        run.tray.send("CAPTURE_DISPLAY %s\n" % DRIVER_MONITOR)
        self.assertIsNotNone(run.server.wait_stdout(lambda line: line == "capture restarted for %s" % DRIVER_MONITOR,
                                                    20), run.server.err_lines)
        self.assertIn("capturing %dx%d at %d,0 through Desktop Duplication" % (WIDTH, HEIGHT, WIDTH),
                      run.server.out_lines)
        self.assertIsNotNone(run.updates_until(virtual))
        self.assertEqual(run.client.fb, virtual)


if __name__ == "__main__":
    unittest.main()
