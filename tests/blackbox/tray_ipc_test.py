"""The tray protocol end to end: a fake tray (a local socket server owned by the test) passed with
--ipc, the real server program, and a simulated machine file per run. Runs in a private network
namespace with a veth pair: the default runs of the server start the discovery beacon."""
import base64
import json
import os
import socket
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vytest  # noqa: E402

vytest.enter_private_network(veth_address="10.99.0.2/24")

DRIVER_CLASS = "{C6A7F9B4-3E2D-4B18-9A5C-7D1E0F84B62A}"


def driver(present=True, problem=0):
    return {"instanceId": "ROOT\\DISPLAY\\0000", "present": present, "problem": problem,
            "interfaces": [{"class": DRIVER_CLASS, "path": "\\\\?\\root#display#0000"}]}


class Run:
    """One server run with its own machine file and fake tray."""

    def __init__(self, *options, machine=None, port=None):
        self.folder = tempfile.TemporaryDirectory()
        self.machine_path = os.path.join(self.folder.name, "machine.json")
        self.write_machine(machine or {})
        self.tray = vytest.FakeTray(self.folder.name)
        self.port = port or vytest.free_port()
        args = [vytest.server_path(), "-T", "--port", str(self.port), "--ipc", self.tray.path] + list(options)
        self.prog = vytest.Program(args, env={"WINSHIM_MACHINE": self.machine_path})
        self.tray.accept()

    def write_machine(self, machine):
        with open(self.machine_path, "w") as f:
            json.dump(machine, f)

    def stop(self):
        code = self.prog.stop()
        self.tray.close()
        self.folder.cleanup()
        return code


class TrayProtocolTest(unittest.TestCase):
    def run_server(self, *options, **kwargs):
        run = Run(*options, **kwargs)
        self.addCleanup(run.stop)
        return run

    def test_started_line_and_commands(self):
        run = self.run_server("-z")
        fields = run.tray.expect("STARTED\t").split("\t")
        self.assertEqual(len(fields), 6)
        self.assertEqual(fields[1:3], ["10.99.0.2", str(run.port)])
        self.assertTrue(fields[3])
        self.assertEqual(fields[4], "1")
        self.assertTrue(fields[5])
        self.assertIsNotNone(run.prog.wait_stdout(lambda l: l.startswith("[host] IPC send: STARTED\t")))

        run.tray.send("DISPLAY 1 1584 1184\nDISPLAY_QUERY\n")
        state = run.tray.expect("DISPLAY_STATE ").split(" ")
        self.assertEqual(len(state), 22)
        self.assertEqual(state[11], "0")
        self.assertEqual(state[14:], ["0", "0", "0", "0", "0.00", "0.00", "none", "none"])

        origin = base64.urlsafe_b64encode(b"tray").decode().rstrip("=")
        run.tray.send("DISPLAY 1 1584 1184 0 1 150 7 %s\n" % origin)
        state = run.tray.expect("DISPLAY_STATE ").split(" ")
        self.assertEqual((state[11], state[12]), ("7", "1"))
        self.assertIsNotNone(run.prog.wait_stdout(lambda l: "|7|server|stored|origin=tray," in l))

        run.tray.send("DISPLAY 1 0 1184 0 1 150 8\n")
        state = run.tray.expect("DISPLAY_STATE ").split(" ")
        self.assertEqual((state[11], state[12]), ("8", "1"))
        self.assertIsNotNone(run.prog.wait_stdout(lambda l: "|8|server|failed|" in l))

        run.tray.send("USB_QUERY\nCAPTURE_DISPLAY 0\n")
        self.assertEqual(run.tray.expect("USB_STATE"), "USB_STATE 0 0 0 0 0 - Tm8gZmF1bHQu")
        self.assertIsNotNone(run.prog.wait_stdout(lambda l: l == "[host] manual capture switch to primary"))

    def test_stop_ends_the_run_and_ignores_what_follows(self):
        run = self.run_server("-z")
        run.tray.expect("STARTED\t")
        run.tray.send("STOP\nSETUP_CAP\nDISPLAY_QUERY\n")
        run.prog.proc.wait(timeout=30)
        self.assertEqual(run.prog.proc.returncode, 0)
        run.prog.drain(0)
        self.assertFalse(any("CAP_GRANTED" in l for l in run.prog.out_lines))
        self.assertIsNone(run.tray.expect("CAP_GRANTED", timeout=2))

    def test_setup_mode_end_to_end(self):
        held = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        held.bind(("0.0.0.0", 0))
        held.listen(1)
        port = held.getsockname()[1]
        run = self.run_server("-z", "--setup-mode", port=port)
        self.assertEqual(run.tray.line(), "CAP_GRANTED")
        run.tray.send("SETUP_CAP\nSETUP_RETRY_CAP\nSETUP_NETWORK\nSETUP_NETWORK\nSETUP_DIRECT\n")
        for expected in ["CAP_GRANTED", "CAP_GRANTED", "NETWORK_DONE", "NETWORK_DONE"]:
            self.assertEqual(run.tray.expect(expected), expected)
        self.assertEqual(run.tray.expect("PORT_CONFLICT"), "PORT_CONFLICT %d" % port)
        held.close()
        run.tray.send("SETUP_DIRECT\n")
        self.assertEqual(run.tray.expect("STARTED\t").split("\t")[2], str(port))
        run.tray.send("SETUP_DIRECT\n")
        self.assertTrue(run.tray.expect("STARTED\t"))
        run.prog.wait_stdout(lambda l: False, 1)
        self.assertEqual(len([l for l in run.prog.out_lines if "started server" in l]), 1)
        self.assertEqual(len([l for l in run.prog.out_lines if l == "[beacon] started on port 5899"]), 1)

    def test_taken_port_is_reported_to_the_tray_and_ends_the_run(self):
        held = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        held.bind(("0.0.0.0", 0))
        held.listen(1)
        self.addCleanup(held.close)
        port = held.getsockname()[1]
        run = self.run_server("-z", port=port)
        self.assertEqual(run.tray.expect("PORT_CONFLICT"), "PORT_CONFLICT %d" % port)
        run.prog.proc.wait(timeout=30)
        self.assertEqual(run.prog.proc.returncode, 1)
        run.prog.drain(0)
        self.assertEqual(run.prog.err_lines[-1], "failed to start server")
        self.assertFalse(any("IPC send: STARTED" in l for l in run.prog.out_lines))

    def test_display_support_value_follows_the_machine(self):
        run = self.run_server()
        run.tray.expect("STARTED\t")
        machines = [
            ({}, "1"),
            ({"devices": [driver()]}, "0"),
            ({"devices": [driver(present=False)]}, "0"),
            ({"devices": [driver(problem=28)]}, "4"),
            ({"nativeMachine": "arm64", "devices": [driver()]}, "2"),
            ({"devices": [driver(problem=28)],
              "faults": {"CM_Get_Device_Interface_List_SizeW": {"result": 19}}}, "0"),
        ]
        for machine, expected in machines:
            run.write_machine(machine)
            run.tray.send("DISPLAY_QUERY\n")
            self.assertEqual(run.tray.expect("DISPLAY_STATE ").split(" ")[7], expected, machine)

    def test_old_windows_build(self):
        run = self.run_server(machine={"windowsBuild": 10239, "devices": [driver()]})
        run.tray.expect("STARTED\t")
        run.tray.send("DISPLAY_QUERY\n")
        self.assertEqual(run.tray.expect("DISPLAY_STATE ").split(" ")[7], "5")

    def test_beacon_port_taken(self):
        held = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        held.bind(("0.0.0.0", 5899))
        self.addCleanup(held.close)
        run = self.run_server("-z")
        fields = run.tray.expect("STARTED\t").split("\t")
        self.assertEqual(fields[4], "0")
        self.assertIsNotNone(run.prog.wait_stderr(lambda l: l.startswith("[beacon] failed to bind UDP port 5899: ")))

    def test_beacon_datagram_names_bios_kind(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("0.0.0.0", 5899))
        listener.settimeout(10)
        self.addCleanup(listener.close)
        bios = {"HKLM\\HARDWARE\\DESCRIPTION\\System\\BIOS": {"SystemProductName": "Desk:Studio",
                                                              "SystemManufacturer": "Halvorne Ltd."}}
        run = self.run_server("-z", machine={"registry": bios})
        fields = run.tray.expect("STARTED\t").split("\t")
        self.assertEqual(fields[5], "Desk Studio")
        data, _ = listener.recvfrom(2048)
        text = data.decode("utf-8").split(":")
        self.assertEqual(text[0:2], ["VYMORA", "1"])
        self.assertEqual(text[3:], ["10.99.0.2", str(run.port), "Desk Studio"])


if __name__ == "__main__":
    unittest.main()
