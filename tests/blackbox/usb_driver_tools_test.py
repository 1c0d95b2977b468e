"""The accessory's WinUSB package tools of the real VymoraServer on simulated machines:
--install-usb-driver stages the package and binds it to whichever accessory of the simulated USB bus
(WINSHIM_USB=sim) is connected, --uninstall-usb-driver takes it out again, each exiting with 0 or 1.
An empty INF makes the program look for the package beside itself, so each case runs a copy of the
program from a folder of its own, whose path is longer than the first buffer the program asks its
own name into. Nothing here starts a server, but the file runs in a private network namespace all
the same."""
import os
import shutil
import subprocess
import tempfile
import unittest

import vytest

vytest.enter_private_network()

USB_INF = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "drivers",
                                        "VymoraAoa.inf"))
SERIAL = vytest.PHONE_SERIAL
NO_PACKAGE = "[usb] error: no USB driver package in this build (driver\\VymoraAoa.inf is missing)"
STAGED = "[usb] USB driver package staged"
WILL_BIND = "[usb] USB driver staged; it will bind when the ZT-4 is connected and the Doro app is open"
BOUND = "[usb] USB driver bound to the connected ZT-4"


def accessory(product_id):
    """A tablet in accessory mode at 1-4 with the accessory interface and, past 0x2D00, a second one."""
    vendor = {"class": [255, 255, 0], "endpoints": [{"address": 0x81, "attributes": 2},
                                                    {"address": 0x01, "attributes": 2}]}
    interfaces = [{"altSettings": [vendor]}]
    if product_id != 0x2D00:
        interfaces.append({"altSettings": [dict(vendor, **{"class": [255, 66, 1]})]})
    return {"bus": 1, "ports": [4], "vendorId": 0x18D1, "productId": product_id, "serial": SERIAL,
            "configurations": [{"value": 1, "interfaces": interfaces}]}


class UsbDriverToolsTest(unittest.TestCase):
    def machine(self, content=None, devices=()):
        machine = vytest.Machine(dict(content or {}, usb={"devices": list(devices)}))
        self.addCleanup(machine.close)
        return machine

    def program(self, machine, package="driver"):
        """A copy of the server in a folder with a path of more than 260 characters, with the
        package at package (relative to that folder) unless package is None."""
        folder = os.path.join(tempfile.mkdtemp(dir=machine.folder.name), "p" * 100, "q" * 100, "r" * 80)
        os.makedirs(folder)
        self.assertGreater(len(folder), 260)
        program = os.path.join(folder, "VymoraServer")
        try:
            os.link(vytest.server_path(), program)
        except OSError:
            shutil.copy2(vytest.server_path(), program)
        if package is not None:
            os.makedirs(os.path.join(folder, package), exist_ok=True)
            shutil.copy(USB_INF, os.path.join(folder, package, "VymoraAoa.inf"))
        return program

    def one_shot(self, machine, program, *args):
        """(exit code, standard output lines, standard error lines without the display log's)."""
        env = dict(os.environ, **machine.env())
        env["WINSHIM_USB"] = "sim"
        done = subprocess.run([program, *args], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=60)
        out = done.stdout.decode("utf-8", "replace").splitlines()
        err = vytest.without_display_log(done.stderr.decode("utf-8", "replace").splitlines())
        return done.returncode, out, err

    def store(self, machine):
        return machine.read().get("driverStore", [])

    def bindings(self, machine):
        """Instance id to bound package, of every device the machine file holds."""
        return {d["instanceId"]: d["driverPackage"] for d in machine.read().get("devices", []) or []
                if d.get("driverPackage")}

    def test_without_a_package_beside_the_program_nothing_is_staged(self):
        machine = self.machine()
        program = self.program(machine, package=None)
        self.assertEqual(self.one_shot(machine, program, "--install-usb-driver", ""), (1, [], [NO_PACKAGE]))
        self.assertEqual(self.one_shot(machine, program, "--install-usb-driver", "/no/such/VymoraAoa.inf"),
                         (1, [], ["[usb] error: no USB driver package at the given path"]))
        self.assertEqual(self.store(machine), [])

    def test_a_folder_named_like_the_package_is_skipped(self):
        machine = self.machine()
        program = self.program(machine, package=".")
        os.makedirs(os.path.join(os.path.dirname(program), "driver", "VymoraAoa.inf"))
        self.assertEqual(self.one_shot(machine, program, "--install-usb-driver", ""), (0, [STAGED, WILL_BIND], []))
        self.assertEqual([entry["source"] for entry in self.store(machine)],
                         [os.path.join(os.path.dirname(program), "VymoraAoa.inf")])

    def test_with_no_accessory_the_package_is_staged_once_however_often_installed(self):
        machine = self.machine()
        program = self.program(machine)
        for _ in range(2):
            self.assertEqual(self.one_shot(machine, program, "--install-usb-driver", ""),
                             (0, [STAGED, WILL_BIND], []))
        self.assertEqual([(e["name"], e["original"]) for e in self.store(machine)], [("oem0.inf", "VymoraAoa.inf")])
        self.assertEqual(self.bindings(machine), {})

    def test_a_connected_accessory_takes_the_driver_through_its_own_id(self):
        cases = [
            (0x2D00, "USB\\VID_18D1&PID_2D00\\" + SERIAL),
            (0x2D01, "USB\\VID_18D1&PID_2D01&MI_00\\" + SERIAL),
            (0x2D03, "USB\\VID_18D1&PID_2D03&MI_00\\" + SERIAL),
        ]
        for product_id, node in cases:
            with self.subTest(product=hex(product_id)):
                machine = self.machine(devices=[accessory(product_id)])
                self.assertEqual(self.one_shot(machine, self.program(machine), "--install-usb-driver", ""),
                                 (0, [STAGED, BOUND], []))
                self.assertEqual(self.bindings(machine), {node: "oem0.inf"})

    def test_a_binding_that_fails_warns_for_each_id_and_leaves_the_package_staged(self):
        machine = self.machine(devices=[accessory(0x2D01)])
        machine.set_fault("UpdateDriverForPlugAndPlayDevicesW", lastError=31)
        warning = "[usb] warning: cannot bind the USB driver to a device: 31"
        self.assertEqual(self.one_shot(machine, self.program(machine), "--install-usb-driver", ""),
                         (0, [STAGED] + [warning] * 4 + [WILL_BIND], []))
        self.assertEqual(len(self.store(machine)), 1)
        self.assertEqual(self.bindings(machine), {})

    def test_a_process_without_administrator_rights_cannot_stage(self):
        machine = self.machine({"elevated": False})
        self.assertEqual(self.one_shot(machine, self.program(machine), "--install-usb-driver", USB_INF),
                         (1, [], ["[usb] error: cannot stage the USB driver package: 5"]))
        self.assertEqual(self.store(machine), [])

    def test_uninstall_empties_the_store_with_newdev_or_without(self):
        # Without newdev the package leaves the store by its stored name, which the store refuses
        # while a device uses the package.
        in_use = "[usb] error: cannot remove the USB driver package: %d" % 0xE000023D
        cases = [
            (True, [accessory(0x2D01)], (0, [], []), 0),
            (True, [], (0, [], []), 0),
            (False, [], (0, [], []), 0),
            (False, [accessory(0x2D01)], (1, [], [in_use]), 1),
        ]
        for newdev, devices, result, left in cases:
            with self.subTest(newdev=newdev, accessory=bool(devices)):
                machine = self.machine(devices=devices)
                program = self.program(machine)
                self.assertEqual(self.one_shot(machine, program, "--install-usb-driver", "")[0], 0)
                self.assertEqual(len(self.bindings(machine)), len(devices))
                if not newdev:
                    machine.set_fault("DiUninstallDriverW", missing=True)
                self.assertEqual(self.one_shot(machine, program, "--uninstall-usb-driver", ""), result)
                self.assertEqual(len(self.store(machine)), left)
                self.assertEqual(len(self.bindings(machine)), left)

    def test_uninstall_with_nothing_to_remove_says_nothing(self):
        machine = self.machine()
        self.assertEqual(self.one_shot(machine, self.program(machine, package=None), "--uninstall-usb-driver", ""),
                         (0, [], []))
        self.assertEqual(self.one_shot(machine, self.program(machine), "--uninstall-usb-driver", ""), (0, [], []))
        self.assertEqual(self.one_shot(machine, vytest.server_path(), "--uninstall-usb-driver", USB_INF),
                         (0, [], []))

    def test_a_failed_removal_is_reported(self):
        machine = self.machine()
        program = self.program(machine)
        self.assertEqual(self.one_shot(machine, program, "--install-usb-driver", "")[0], 0)
        machine.set_fault("DiUninstallDriverW", lastError=31)
        self.assertEqual(self.one_shot(machine, program, "--uninstall-usb-driver", ""),
                         (1, [], ["[usb] error: cannot remove the USB driver package: 31"]))
        self.assertEqual(len(self.store(machine)), 1)


if __name__ == "__main__":
    unittest.main()
