"""The virtual display driver's one-shot commands of the real VymoraServer on simulated machines:
installing, repairing and removing the device and its package, each run ending the process with 0 or
1 and its lines. Only the first one-shot given runs. A server already running sees the installed
driver at its next display query. That server binds its fixed trace port, so the file runs in a
private network namespace."""
import os
import subprocess
import unittest

import vytest

vytest.enter_private_network()

INSTALLED = "virtual display driver installed"
PRESENT = "virtual display device already present"
RESTARTED = "virtual display device restarted"
NOTHING_TO_RESTART = "there is no virtual display device to restart"


def one_shot(machine, *args):
    """(exit code, standard output lines, standard error lines without the display log's)."""
    done = subprocess.run([vytest.server_path(), *args], env=dict(os.environ, **machine.env()),
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    out = done.stdout.decode("utf-8", "replace").splitlines()
    err = vytest.without_display_log(done.stderr.decode("utf-8", "replace").splitlines())
    return done.returncode, out, err


class DriverOneShotTest(unittest.TestCase):
    def machine(self, content=None):
        machine = vytest.Machine(content or {})
        self.addCleanup(machine.close)
        return machine

    def driver_devices(self, machine):
        return [d for d in machine.read().get("devices", []) if d.get("hardwareIds") == ["Root\\VymoraIdd"]]

    def test_install_repair_and_uninstall_in_turn(self):
        machine = self.machine()
        steps = [
            (["--install-driver", vytest.DRIVER_INF], 0, [INSTALLED]),
            (["--install-driver", ""], 0, [PRESENT]),
            (["--install-driver", vytest.DRIVER_INF], 0, [PRESENT, INSTALLED]),
            (["--repair-driver"], 0, [RESTARTED]),
        ]
        for args, code, out in steps:
            with self.subTest(args=args):
                self.assertEqual(one_shot(machine, *args), (code, out, []))
        devices = self.driver_devices(machine)
        self.assertEqual(len(devices), 1)
        self.assertEqual(devices[0]["driverPackage"], "oem0.inf")
        self.assertEqual([p["name"] for p in machine.read()["driverStore"]], ["oem0.inf"])

        self.assertEqual(one_shot(machine, "--uninstall-driver", vytest.DRIVER_INF), (0, [], []))
        self.assertEqual(self.driver_devices(machine), [])
        self.assertEqual(machine.read().get("driverStore", []), [])
        self.assertEqual(one_shot(machine, "--repair-driver"), (1, [], [NOTHING_TO_RESTART]))

    def test_a_clean_machine(self):
        machine = self.machine()
        self.assertEqual(one_shot(machine, "--repair-driver"), (1, [], [NOTHING_TO_RESTART]))
        self.assertEqual(one_shot(machine, "--uninstall-driver", ""), (0, [], []))
        self.assertEqual(one_shot(machine, "--uninstall-driver", vytest.DRIVER_INF), (0, [], []))
        self.assertEqual(self.driver_devices(machine), [])

    def test_a_machine_that_is_not_elevated_refuses(self):
        machine = self.machine({"elevated": False})
        code, out, err = one_shot(machine, "--install-driver", vytest.DRIVER_INF)
        self.assertEqual((code, out), (1, []))
        self.assertEqual(len(err), 1, err)
        self.assertTrue(err[0].endswith(": 5"), err)
        self.assertEqual(self.driver_devices(machine), [])

    def test_a_failed_driver_install_keeps_the_new_device(self):
        machine = self.machine()
        machine.set_fault("UpdateDriverForPlugAndPlayDevicesW", lastError=31)
        self.assertEqual(one_shot(machine, "--install-driver", vytest.DRIVER_INF),
                         (1, [], ["cannot install the virtual display driver: 31"]))
        self.assertEqual(len(self.driver_devices(machine)), 1)

    def test_without_the_newdev_uninstall_the_package_leaves_through_the_driver_store(self):
        machine = self.machine()
        self.assertEqual(one_shot(machine, "--install-driver", vytest.DRIVER_INF), (0, [INSTALLED], []))
        machine.set_fault("DiUninstallDriverW", missing=True)
        self.assertEqual(one_shot(machine, "--uninstall-driver", vytest.DRIVER_INF), (0, [], []))
        self.assertEqual(self.driver_devices(machine), [])
        self.assertEqual(machine.read().get("driverStore", []), [])

    def test_only_the_first_one_shot_runs(self):
        machine = self.machine()
        self.assertEqual(one_shot(machine, "--uninstall-driver", "", "--repair-driver"),
                         (1, [], [NOTHING_TO_RESTART]))
        self.assertEqual(one_shot(machine, "--repair-driver", "--install-driver", vytest.DRIVER_INF),
                         (0, [INSTALLED], []))

    def test_a_running_server_sees_the_installed_driver_without_a_restart(self):
        machine = self.machine()
        tray = vytest.server_with_fake_tray(self, machine)
        support = tray.display_support
        self.assertEqual(support(), "1")
        self.assertEqual(one_shot(machine, "--install-driver", vytest.DRIVER_INF), (0, [INSTALLED], []))
        self.assertEqual(support(), "0")


if __name__ == "__main__":
    unittest.main()
