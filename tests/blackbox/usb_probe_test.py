"""The USB probe (`VymoraServer --usb-probe` and `--usb-probe-readonly`) run as a real process over the
simulated USB bus (WINSHIM_USB=sim), with the devices of each case in the machine file: the report
line by line, its verdict and the exit code (0 nothing wrong, 1 cannot probe, 2 a fault found).

The probe starts no server; the file still runs in a private network namespace, so that a probe that
fell through into a normal run could not reach the network."""
import os
import subprocess
import unittest

import vytest

vytest.enter_private_network()

HEADER = ["Vymora USB probe", "================", "", "libusb 1.0.27 (API 1000109)", ""]
NO_ANDROID = ["verdict", "-------", "No Android device found on the bus.",
              "Plug the ZT-4 in with a data-capable USB-C cable and run this again."]
USABLE = "The accessory interface opens and claims. USB streaming should work."
NOT_SWITCHED = ("The device is reachable but not in accessory mode. Run the server with --usb and open the "
                "Doro app on the ZT-4.")
NOTHING_CLAIMABLE = ("A device is in accessory mode but nothing was claimable. Run the server with --usb and "
                     "check its log.")
NO_INTERFACE = ("no-accessory-interface: The ZT-4 did not offer a USB connection. Unlock it and reconnect "
                "the cable.")
DRIVER_MISSING = [
    "driver-missing: Your ZT-4 needs the Halvorne Vare USB driver before it can connect over the cable.",
    "",
    "The accessory interface has no driver Windows can route USB requests through.",
    "Fix it with:",
    "    VymoraServer.exe --install-usb-driver",
    "(run from an administrator prompt, with the ZT-4 plugged in and the Doro app open)",
]
NOT_SWITCHED_LINE = "    not in accessory mode yet (this is normal until the server switches it)"
WINDOWS_NODES = "    windows device nodes:"
COMPOSITE_NODE = ["      device  USB Composite Device", "        driver: usbccgp (libusb cannot open through this)"]
WINUSB_NODE = ["      MI_00  WinUsb Device", "        driver: WinUSB"]
TABLET_INTERFACE_NODE = "USB\\VID_18D1&PID_2D01&MI_00\\SIM1"

BULK_PAIR = [{"address": 0x81, "attributes": 2, "maxPacketSize": 512},
             {"address": 0x01, "attributes": 2, "maxPacketSize": 512}]


def device(bus, ports, vendor, product, interfaces=(), **members):
    """A device with one configuration of the given interfaces, each a list of alternate settings
    (class triple, endpoints); interfaces=None gives a device without any configuration."""
    entry = dict(bus=bus, ports=list(ports), vendorId=vendor, productId=product, **members)
    if interfaces is not None:
        entry["configurations"] = [{"value": 1, "interfaces": [
            {"altSettings": [{"class": list(triple), "endpoints": endpoints} for triple, endpoints in settings]}
            for settings in interfaces]}]
    return entry


def phone(**members):
    """A Samsung phone in normal mode with its adb interface, at 1-4."""
    return device(1, [4], 0x04E8, 0x6860, [[((0xFF, 0x42, 0x01), BULK_PAIR)]], **members)


def tablet(bus=2, ports=(3, 1), **members):
    """The ZT-4 in accessory mode with its accessory interface, at 2-3.1."""
    return device(bus, ports, 0x18D1, 0x2D01, [[((0xFF, 0xFF, 0x00), BULK_PAIR)]], **members)


def mouse():
    return device(1, [2], 0x046D, 0xC52B, [[((0x03, 0x01, 0x02), [{"address": 0x83, "attributes": 3,
                                                                     "maxPacketSize": 8}])]])


class UsbProbeTest(unittest.TestCase):
    def probe(self, devices, *args, faults=None, nodes=()):
        """Runs the probe over the devices; nodes are entries of the device tree that change what
        Windows shows of a device's nodes."""
        machine = vytest.Machine({"usb": {"devices": devices}, "devices": list(nodes), "faults": faults or {}})
        try:
            env = dict(os.environ, **machine.env(), WINSHIM_USB="sim")
            proc = subprocess.run([vytest.server_path(), *args], env=env,
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        finally:
            machine.close()
        out = proc.stdout.decode("utf-8", "replace").splitlines()
        err = proc.stderr.decode("utf-8", "replace").splitlines()
        return proc.returncode, out, err

    def test_no_android_device(self):
        cases = [
            ([], ["0 USB device(s) present", ""]),
            ([mouse()], ["1 USB device(s) present", "",
                         "[1-2] 046D:C52B",
                         "    device class 00/00/00  usb 200  configurations 1",
                         "    configuration 1, 1 interface(s)",
                         "      interface 0 alt 0  class 03/01/02",
                         "        endpoint 0x83  IN   interrupt  wMaxPacketSize 8",
                         WINDOWS_NODES, *COMPOSITE_NODE,
                         "      MI_00  USB Input Device",
                         "        driver: HidUsb (libusb cannot open through this)",
                         ""]),
        ]
        for devices, listing in cases:
            for mode in ("--usb-probe", "--usb-probe-readonly"):
                with self.subTest(devices=len(devices), mode=mode):
                    rc, out, err = self.probe(devices, mode)
                    self.assertEqual(out, HEADER + listing + NO_ANDROID)
                    # Standard error carries the display log's lines, but nothing of the USB channel.
                    self.assertEqual([line for line in err if line.startswith("[usb]")], [])
                    self.assertEqual(rc, 0)

    def test_normal_mode_phone(self):
        listing = HEADER + [
            "1 USB device(s) present", "",
            "[1-4] 04E8:6860  (android vendor)",
            "    device class 00/00/00  usb 200  configurations 1",
            "    configuration 1, 1 interface(s)",
            "      interface 0 alt 0  class FF/42/01  <-- adb",
            "        endpoint 0x81  IN   bulk  wMaxPacketSize 512",
            "        endpoint 0x01  OUT  bulk  wMaxPacketSize 512",
            WINDOWS_NODES, *COMPOSITE_NODE, *WINUSB_NODE,
            "",
            "verdict", "-------", "",
            "[1-4] 04E8:6860",
            NOT_SWITCHED_LINE,
        ]
        rc, out, _ = self.probe([phone()], "--usb-probe-readonly")
        self.assertEqual(out, listing + ["    (open+claim test skipped)", "", NOT_SWITCHED])
        self.assertEqual(rc, 0)
        rc, out, _ = self.probe([phone(serial="R58M")], "--usb-probe")
        self.assertEqual(out, listing + ["    open+claim test:", "      libusb_open ok", "      serial: R58M",
                                         "      no accessory interface to claim", "", NO_INTERFACE])
        self.assertEqual(rc, 2)

    def test_usable_tablet(self):
        for others in ([], [tablet(2, (4,), openError=-3)]):
            with self.subTest(others=len(others)):
                rc, out, _ = self.probe([tablet(serial="SIM1")] + others, "--usb-probe")
                self.assertIn("[2-3.1] 18D1:2D01  ** AOA ACCESSORY MODE **", out)
                self.assertIn("      interface 0 alt 0  class FF/FF/00  <-- accessory", out)
                verdict = out[out.index("verdict"):]
                self.assertEqual(verdict[:9], ["verdict", "-------", "",
                                               "[2-3.1] 18D1:2D01",
                                               "    open+claim test:",
                                               "      libusb_open ok",
                                               "      serial: SIM1",
                                               "      libusb_claim_interface(0) ok",
                                               "      -> this device is usable"])
                self.assertEqual(out[-2:], ["", USABLE])
                self.assertEqual(rc, 0)
        rc, out, _ = self.probe([tablet(serial="SIM1"), tablet(2, (4,), openError=-3)], "--usb-probe")
        self.assertIn("      libusb_open FAILED: LIBUSB_ERROR_ACCESS (-3)", out)
        self.assertIn("      -> access-denied", out)

    def test_driver_missing(self):
        refused = tablet(openError=-12, serial="SIM1")
        driverless = {"instanceId": TABLET_INTERFACE_NODE, "description": "ZT-4", "service": "", "problem": 28,
                      "compatibleIds": ["USB\\Class_FF&SubClass_FF&Prot_00", "USB\\Class_FF"]}
        rc, out, _ = self.probe([refused], "--usb-probe", nodes=[driverless])
        self.assertIn("[2-3.1] 18D1:2D01  ** AOA ACCESSORY MODE **", out)
        nodes_at = out.index(WINDOWS_NODES)
        self.assertEqual(out[nodes_at:nodes_at + 9], [WINDOWS_NODES, *COMPOSITE_NODE,
                                                      "      MI_00  ZT-4",
                                                      "        driver: NONE",
                                                      "        problem: CM_PROB_FAILED_INSTALL",
                                                      "        compatible IDs Windows would match:",
                                                      "          USB\\Class_FF&SubClass_FF&Prot_00",
                                                      "          USB\\Class_FF"])
        self.assertEqual(out[out.index("verdict"):], [
            "verdict", "-------", "",
            "[2-3.1] 18D1:2D01",
            "    open+claim test:",
            "      libusb_open FAILED: LIBUSB_ERROR_NOT_SUPPORTED (-12)",
            "      windows says: \"ZT-4\" " + TABLET_INTERFACE_NODE + " has NO driver bound (compatible IDs: "
            "USB\\Class_FF&SubClass_FF&Prot_00 USB\\Class_FF); problem CM_PROB_FAILED_INSTALL",
            "      -> driver-missing",
            ""] + DRIVER_MISSING)
        self.assertEqual(rc, 2)
        # It wins over the faults of other entries, before it and after it.
        without_interface = device(2, [4], 0x18D1, 0x2D00, [[((0xFF, 0x42, 0x01), BULK_PAIR)]])
        busy_phone = phone(openError=-6)
        for devices in ([busy_phone, refused], [refused, without_interface], [refused, busy_phone]):
            with self.subTest(devices=[d["productId"] for d in devices]):
                rc, out, _ = self.probe(devices, "--usb-probe", nodes=[driverless])
                self.assertEqual(out[-len(DRIVER_MISSING):], DRIVER_MISSING)
                self.assertEqual(rc, 2)
        # A claim the driver cannot serve is the same fault; Windows names the driver that is in the way.
        other_driver = {"instanceId": TABLET_INTERFACE_NODE, "service": "WUDFRd"}
        rc, out, _ = self.probe([tablet(claimError=-12, serial="SIM1")], "--usb-probe", nodes=[other_driver])
        self.assertIn("        driver: WUDFRd (libusb cannot open through this)", out)
        claim_at = out.index("      libusb_claim_interface(0) FAILED: LIBUSB_ERROR_NOT_SUPPORTED (-12)")
        self.assertEqual(out[claim_at + 1:claim_at + 3], [
            "      windows says: \"WinUsb Device\" " + TABLET_INTERFACE_NODE
            + " is bound to WUDFRd, which libusb cannot open through",
            "      -> driver-missing"])
        self.assertEqual(out[-len(DRIVER_MISSING):], DRIVER_MISSING)
        self.assertEqual(rc, 2)

    def test_windows_cannot_list_its_nodes(self):
        """Without Windows' device list the report loses its node blocks and diagnoses, nothing else."""
        faults = {"SetupDiGetClassDevsW": {"lastError": 5}}
        rc, out, _ = self.probe([tablet(openError=-12, serial="SIM1")], "--usb-probe", faults=faults)
        self.assertNotIn(WINDOWS_NODES, out)
        self.assertIn("      windows says: Windows has no device node for this interface", out)
        self.assertEqual(out[-len(DRIVER_MISSING):], DRIVER_MISSING)
        self.assertEqual(rc, 2)

    def test_read_only_never_opens(self):
        rc, out, _ = self.probe([tablet(openError=-12)], "--usb-probe-readonly")
        self.assertEqual(out[out.index("verdict"):], ["verdict", "-------", "", "[2-3.1] 18D1:2D01",
                                                      "    (open+claim test skipped)", "", NOTHING_CLAIMABLE])
        self.assertEqual(rc, 2)
        # Both options together: the read-only probe.
        rc, out, _ = self.probe([tablet(serial="SIM1")], "--usb-probe", "--usb-probe-readonly")
        self.assertIn("    (open+claim test skipped)", out)
        self.assertEqual(out[-1], NOTHING_CLAIMABLE)
        self.assertEqual(rc, 2)

    def test_accessory_without_configuration(self):
        unconfigured = device(2, [3, 1], 0x18D1, 0x2D01, None)
        for mode in ("--usb-probe", "--usb-probe-readonly"):
            with self.subTest(mode=mode):
                rc, out, _ = self.probe([unconfigured], mode)
                self.assertEqual(out[5:10], ["1 USB device(s) present", "",
                                             "[2-3.1] 18D1:2D01  ** AOA ACCESSORY MODE **",
                                             "    device class 00/00/00  usb 200  configurations 0",
                                             "    (no active configuration - the device is not configured)"])
                self.assertIn("    in accessory mode but exposes no FF/FF/00 interface", out)
                self.assertEqual(out[-1], NO_INTERFACE)
                self.assertEqual(rc, 2)

    def test_configuration_dump(self):
        audio = device(3, [1], 0x18D1, 0x2D04, [
            [((0x01, 0x01, 0x00), [])],
            [((0x01, 0x02, 0x00), []),
             ((0x01, 0x02, 0x00), [{"address": 0x82, "attributes": 1, "maxPacketSize": 192},
                                   {"address": 0x00, "attributes": 0, "maxPacketSize": 64}])],
        ], bcdUSB=0x0210, **{"class": [0xEF, 0x02, 0x01]})
        rc, out, _ = self.probe([audio], "--usb-probe-readonly")
        self.assertEqual(out[7:23], [
            "[3-1] 18D1:2D04  (AOA audio only, no accessory)",
            "    device class EF/02/01  usb 210  configurations 1",
            "    configuration 1, 2 interface(s)",
            "      interface 0 alt 0  class 01/01/00  <-- audio",
            "      interface 1 alt 0  class 01/02/00  <-- audio",
            "      interface 1 alt 1  class 01/02/00  <-- audio",
            "        endpoint 0x82  IN   isoc  wMaxPacketSize 192",
            "        endpoint 0x00  OUT  control  wMaxPacketSize 64",
            WINDOWS_NODES, *COMPOSITE_NODE,
            "      MI_00  USB Audio Device",
            "        driver: usbaudio (libusb cannot open through this)",
            "      MI_01  USB Audio Device",
            "        driver: usbaudio (libusb cannot open through this)",
            "",
        ])

    def test_cannot_probe(self):
        cases = [
            ({"libusb_init": {"result": -99}}, ["libusb would not start. USB streaming cannot work on this machine."]),
            ({"libusb_get_device_list": {"result": -99}}, ["libusb 1.0.27 (API 1000109)", "",
                                                           "cannot enumerate USB devices"]),
        ]
        for faults, tail in cases:
            with self.subTest(faults=list(faults)):
                rc, out, _ = self.probe([tablet(serial="SIM1")], "--usb-probe", faults=faults)
                self.assertEqual(out, HEADER[:3] + tail)
                self.assertEqual(rc, 1)

    def test_unreadable_descriptor_skips_the_device(self):
        faults = {"libusb_get_device_descriptor": {"result": -1, "times": 1}}
        rc, out, _ = self.probe([mouse(), tablet(serial="SIM1")], "--usb-probe", faults=faults)
        self.assertIn("2 USB device(s) present", out)
        self.assertNotIn("[1-2] 046D:C52B", out)
        self.assertIn("[2-3.1] 18D1:2D01  ** AOA ACCESSORY MODE **", out)
        self.assertEqual(out[-1], USABLE)
        self.assertEqual(rc, 0)


if __name__ == "__main__":
    unittest.main()
