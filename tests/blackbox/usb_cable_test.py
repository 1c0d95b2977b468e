"""The tablet on the USB cable end to end: `VymoraServer --usb` with a fake tray, on the simulated USB
bus (WINSHIM_USB=sim) with the phones of each case in the machine file, and the fake tablet playing
the client app on the accessory's bridge socket, an RFB client inside its Data frames. Also the real
library of this machine, which finds no tablet. --usb turns the own client protocol, and so the
discovery beacon, on: every run is inside a private network namespace."""
import base64
import os
import signal
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vytest  # noqa: E402

vytest.enter_private_network()

SERIAL = vytest.PHONE_SERIAL
LOCATION = "1-4"
NO_FAULT = "Tm8gZmF1bHQu"
READY = "USB_STATE 7 0 0 6353 11521 %s %s" % (base64.b64encode(SERIAL.encode()).decode(), NO_FAULT)
HELLO_ACK = vytest.vym2_frame(vytest.VYM2_HELLO_ACK, struct.pack("<HI", 2, 1))
ACK = (vytest.VYM2_HELLO_ACK, struct.pack("<HI", 2, 1))
HELLO = vytest.vym2_frame(vytest.VYM2_HELLO, struct.pack("<HI", 3, 0))
# A Data frame with nonzero reserved bytes.
MALFORMED = b"VYM2" + struct.pack("<BBHI", vytest.VYM2_DATA, 0, 1, 1) + b"x"
GOODBYE_NORMAL, GOODBYE_SHUTDOWN, GOODBYE_PROTOCOL_ERROR = b"\x00", b"\x01", b"\x04"
SWITCH_REFUSED = ("The ZT-4 refused the USB connection. Make sure the Doro app is installed, then reconnect "
                  "the cable.")
LIBUSB_INIT = "USB support could not start. Reinstall Halvorne Vare."


def accessory(**members):
    """A tablet already in accessory mode at 1-4."""
    setting = {"class": [255, 255, 0], "endpoints": [{"address": 0x81, "attributes": 2},
                                                     {"address": 0x01, "attributes": 2}]}
    return dict({"bus": 1, "ports": [4], "vendorId": 0x18D1, "productId": 0x2D01, "serial": SERIAL,
                 "configurations": [{"value": 1, "interfaces": [{"altSettings": [setting]}]}]}, **members)


def stages(lines):
    return [int(line.split()[1]) for line in lines if line.startswith("USB_STATE ")]


def queued_at_least(kib):
    """A test of a stdout line: the USB throughput line (--usb-debug 2) with at least kib KiB queued."""
    return lambda line: line.startswith("[usb] tx ") and int(line.split("queued ")[1].split()[0]) >= kib


def in_order(wanted, seen):
    it = iter(seen)
    return all(any(s == w for s in it) for w in wanted)


class UsbRun:
    """VymoraServer --usb on the test pattern with a machine and a fake tray of its own; every line
    the tray receives is kept in lines."""

    def __init__(self, test, devices=(), faults=None, sim=True, options=()):
        self.test = test
        self.machine = vytest.Machine({"usb": {"devices": list(devices)}, "faults": faults or {}})
        test.addCleanup(self.machine.close)
        self.tray = vytest.FakeTray(self.machine.folder.name)
        test.addCleanup(self.tray.close)
        self.port = vytest.free_port()
        env = self.machine.env()
        if sim:
            env["WINSHIM_USB"] = "sim"
        args = [vytest.server_path(), "--usb", "-T", "800x600", "-p", str(self.port), "--ipc", self.tray.path]
        self.prog = vytest.Program(args + list(options), env=env)
        test.addCleanup(self.prog.stop)
        self.tray.accept()
        self.lines = []

    def expect(self, prefix, timeout=30.0):
        """The next tray line beginning with prefix; the test fails when none comes in time."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            line = self.tray.line(max(0.1, deadline - time.monotonic()))
            if line is None:
                break
            self.lines.append(line)
            if line.startswith(prefix):
                return line
        self.test.fail("no %r line; the tray got %s" % (prefix, self.lines[-12:]))

    def expect_each(self, *prefixes, timeout=30.0):
        """The first tray line of each prefix, in whatever order they come."""
        found = {}
        for _ in prefixes:
            line = self.expect(tuple(p for p in prefixes if p not in found), timeout)
            found[next(p for p in prefixes if line.startswith(p))] = line
        return [found[p] for p in prefixes]

    def stdout(self, predicate, timeout=20.0):
        line = self.prog.wait_stdout(predicate, timeout)
        self.test.assertIsNotNone(line, self.prog.out_lines[-20:])
        return line

    def stop(self):
        self.tray.send("STOP\n")
        self.prog.proc.wait(timeout=60)
        self.prog.drain(0)
        return self.prog.proc.returncode

    def edit_usb(self, devices):
        self.machine.edit(lambda m: m.__setitem__("usb", {"devices": list(devices)}))


class UsbCableTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The picture checks' share of the pattern takes seconds to build on a loaded machine. Built
        # while a client streams, it would hold the tablet's reader past the server's send timeout.
        vytest.pattern_layer(800, 600)

    def session(self, run, tablet):
        """A Hello answered with the HelloAck and the RFB greeting; the RFB client past its handshake."""
        tablet.hello(caps=vytest.VYM2_KEEPALIVE)
        self.assertEqual(vytest.vym2_frame(vytest.VYM2_HELLO_ACK, tablet.expect(vytest.VYM2_HELLO_ACK)), HELLO_ACK)
        greeting = tablet.expect(vytest.VYM2_DATA)
        self.assertEqual(greeting, vytest.RFB_VERSION)
        client = tablet.rfb(received=greeting, own=True, encodings=[vytest.RAW], framebuffer=True)
        self.addCleanup(client.close)
        self.assertEqual((client.width, client.height), (800, 600))
        run.expect("CLIENT_CONNECTED 1")
        return client

    def tablet(self, run):
        tablet = vytest.FakeTablet(run.machine.folder.name, LOCATION)
        self.addCleanup(tablet.close)
        return tablet

    def greeted_tablet(self):
        """A tablet on the cable whose Hello brought the HelloAck and the RFB greeting."""
        run = UsbRun(self, [accessory()])
        run.expect("USB_STATE 7 ")
        tablet = self.tablet(run)
        tablet.hello(caps=vytest.VYM2_KEEPALIVE)
        self.assertEqual(tablet.frame(), ACK)
        self.assertEqual(tablet.expect(vytest.VYM2_DATA), vytest.RFB_VERSION)
        return run, tablet

    def assert_picture(self, client):
        client.request()
        client.read_update()
        self.assertEqual(vytest.picture_mismatches(client, vytest.identity), [])
        client.request(incremental=True)
        self.assertTrue(client.read_update())

    def test_a_phone_is_switched_and_its_tablet_streams_as_a_client(self):
        run = UsbRun(self, [vytest.switching_phone()])

        started = run.expect("STARTED\t").split("\t")
        self.assertEqual(run.expect("USB_STATE 7 "), READY)
        # The tray is told the stage the host is at when it connects, then each one after it, in order.
        seen = stages(run.lines)
        self.assertEqual(seen, sorted(set(seen)), run.lines)
        self.assertTrue(in_order([stage for stage in (3, 4, 5, 6, 7) if stage > seen[0]], seen[1:]), run.lines)
        run.stdout(lambda line: line == "  Vymora server v26.8.14 [TCP+USB]")
        run.stdout(lambda line: line == "[usb] listening for USB accessory connections")
        # The tablet is told this PC's kind and name as the beacon announces them.
        strings = {entry["index"]: entry["text"].rstrip("\0")
                   for entry in run.machine.observed().get("usbAccessoryStrings", [])}
        self.assertEqual((strings.get(2), strings.get(5)), (started[5], started[3]), strings)

        tablet = self.tablet(run)
        client = self.session(run, tablet)
        run.stdout(lambda line: line == "client connected: USB")
        self.assert_picture(client)
        tablet.goodbye()
        run.expect("CLIENT_DISCONNECTED 0")
        tablet.end_rfb()

        # The next Hello on the same cable is a fresh session.
        client = self.session(run, tablet)
        self.assert_picture(client)

        # CAP_GRANTED answers the command after the query, so what came between is the query's answer.
        run.tray.send("USB_QUERY\nSETUP_CAP\n")
        first = len(run.lines)
        run.expect("CAP_GRANTED")
        self.assertEqual([line for line in run.lines[first:] if line.startswith("USB_STATE")], [READY])

        # A client that no longer reads would hold the tablet's reader up: it goes first.
        client.close()
        self.assertEqual(run.stop(), 0)
        self.assertTrue(tablet.closed.wait(10))
        self.assertFalse([line for line in run.prog.out_lines if "did not finish cancelling" in line])

    def frames_until_goodbye(self, tablet, timeout=60):
        """The types of the frames before the next Goodbye, and the Goodbye's payload."""
        kinds = []
        while True:
            got = tablet.frame(timeout)
            self.assertIsNotNone(got, "no Goodbye; before it came %s" % kinds[-12:])
            if got[0] == vytest.VYM2_GOODBYE:
                return kinds, got[1]
            kinds.append(got[0])

    def test_thirty_plug_ins_in_a_row_each_reach_a_session(self):
        # The server starts each pipe on its own thread while the host's worker goes on: whenever the
        # worker stepped in between, it used to open the accessory a second time and stay "opening".
        run = UsbRun(self, [accessory()])
        for plug in range(30):
            with self.subTest(plug=plug):
                self.assertEqual(run.expect("USB_STATE 7 "), READY)
                tablet = vytest.FakeTablet(run.machine.folder.name, LOCATION)
                try:
                    tablet.hello()
                    self.assertEqual(tablet.frame(), ACK, run.prog.out_lines[-30:])
                    self.assertEqual(tablet.expect(vytest.VYM2_DATA), vytest.RFB_VERSION)
                finally:
                    tablet.close()
                run.edit_usb([])
                run.expect("USB_STATE 2 ")
                run.edit_usb([accessory()])
        self.assertEqual(run.stop(), 0)

    def test_a_connection_the_server_ends_ends_the_cable_session(self):
        # Refused at the security type: the server closes the connection at once.
        run, tablet = self.greeted_tablet()
        tablet.data(vytest.RFB_VERSION + b"\x02")
        kinds, reason = self.frames_until_goodbye(tablet)
        self.assertEqual(reason, GOODBYE_NORMAL)
        run.stdout(lambda line: line == "[usb] the server ended the session")
        # The cable stays up: the next Hello is a fresh session.
        self.session(run, tablet)
        self.assertEqual(run.stop(), 0)

    def test_a_tablet_silent_after_its_hello_is_let_go_at_the_handshake_time_out(self):
        # The app says Hello and answers Pings, so the cable is never silent, but its client never
        # answers the greeting: the server gives the connection up after its 30 s, and the cable
        # session ends with it.
        run, tablet = self.greeted_tablet()
        run.expect("CLIENT_CONNECTED 1")
        kinds, reason = self.frames_until_goodbye(tablet)
        self.assertEqual(reason, GOODBYE_NORMAL)
        self.assertIn(vytest.VYM2_PING, kinds)
        run.expect("CLIENT_DISCONNECTED 0")
        # No Ping follows: a keepalive period and more passes without a frame.
        self.assertIsNone(tablet.frame(6.0))
        self.assertFalse(tablet.closed.is_set())
        tablet.hello()
        self.assertEqual(tablet.frame(), ACK)
        self.assertEqual(run.stop(), 0)

    def test_a_stop_says_goodbye_shutdown_before_the_cable_closes(self):
        # With updates in flight the Goodbye goes ahead of those not yet under way, rather than wait
        # behind megabytes that the tablet may not read within the stop's time.
        for how in ("SIGTERM", "--stop", "SIGTERM with updates in flight"):
            with self.subTest(how):
                in_flight = how.endswith("in flight")
                run = UsbRun(self, [accessory()], options=["--usb-debug", "2"] if in_flight else [])
                run.expect("USB_STATE 7 ")
                tablet = self.tablet(run)
                client = self.session(run, tablet)
                self.assert_picture(client)
                if in_flight:
                    # The client reads nothing until the stop: updates fill the cable's queue.
                    client.request()
                    run.stdout(queued_at_least(2048))
                    run.prog.proc.send_signal(signal.SIGTERM)
                    run.stdout(lambda line: line.startswith("[usb] debug: the Goodbye goes ahead of "))
                tablet.end_rfb()
                if how == "SIGTERM":
                    run.prog.proc.send_signal(signal.SIGTERM)
                elif how == "--stop":
                    done = subprocess.run([vytest.server_path(), "--stop"], stdin=subprocess.DEVNULL,
                                          capture_output=True, env=dict(os.environ, **run.machine.env()), timeout=60)
                    self.assertEqual(done.returncode, 0, done)
                kinds, reason = self.frames_until_goodbye(tablet)
                self.assertEqual(reason, GOODBYE_SHUTDOWN)
                self.assertIsNone(tablet.frame(30))
                self.assertTrue(tablet.closed.is_set())
                self.assertEqual(run.prog.proc.wait(timeout=30), 0)

    def test_a_stop_while_the_tablet_leaves_switches_no_other_phone(self):
        # A second phone beside the streaming tablet is left alone, and stays so once the server stops:
        # the tablet leaving while the stop's Goodbye waits behind the updates in flight starts no
        # search, probe or switch of it. The tablet's client reads nothing, so that they stay in flight.
        second = dict(vytest.switching_phone(), ports=[5], serial="T2")
        run = UsbRun(self, [vytest.switching_phone()], options=["--usb-debug", "2"])
        run.expect("USB_STATE 7 ")
        tablet = self.tablet(run)
        client = self.session(run, tablet)
        self.assert_picture(client)
        run.edit_usb([vytest.switching_phone(), second])
        client.request()
        run.stdout(queued_at_least(1024))
        run.prog.proc.send_signal(signal.SIGTERM)
        run.stdout(lambda line: line == "shutting down...")
        run.edit_usb([second])
        self.assertEqual(run.prog.proc.wait(timeout=30), 0)
        run.prog.drain(0)
        after = run.prog.out_lines[run.prog.out_lines.index("shutting down..."):]
        self.assertFalse([line for line in after if line.startswith(("[usb] state: searching", "[usb] state: probing",
                                                                     "[usb] state: switching", "[usb] switch requested"))],
                         after)
        switched = [entry for entry in run.machine.observed().get("usbAccessoryStrings", [])
                    if entry["location"] == "1-5"]
        self.assertEqual(switched, [])

    def test_a_stop_within_a_step_the_tablet_leaving_began_takes_no_further_step(self):
        # The tablet leaves with a second phone beside it, and the stop arrives within the step that the
        # leaving began: while the host reads the bus, or while it asks the phone for its accessory
        # version. The main thread acts on a signal only at its next look, but the host takes no further
        # step from the signal on: the phone is not opened after the bus was read, and not switched
        # after it was asked. The fault plan raises SIGTERM on the host's own thread within the call,
        # so the stop has certainly arrived before the call returns.
        second = dict(vytest.switching_phone(), ports=[5], serial="T2")
        for call, asked in (("libusb_get_device_list", False), ("libusb_control_transfer", True)):
            with self.subTest(call=call):
                run = UsbRun(self, [vytest.switching_phone()])
                run.expect("USB_STATE 7 ")
                self.session(run, self.tablet(run))
                run.machine.edit(lambda m: m.update(usb={"devices": [second]},
                                                    faults={call: {"times": 1, "raise": int(signal.SIGTERM)}}))
                self.assertEqual(run.prog.proc.wait(timeout=30), 0)
                run.prog.drain(0)
                self.assertIn("shutting down...", run.prog.out_lines)
                machine = run.machine.read()
                self.assertEqual(machine["faults"][call]["times"], 0)

                def at_second(log):
                    return [entry for entry in machine.get("observed", {}).get(log, []) if entry["location"] == "1-5"]
                self.assertEqual(len(at_second("usbOpens")), int(asked))
                self.assertEqual(at_second("usbAccessoryStrings"), [])

    def test_sessions_ended_by_the_bytes_that_opened_them_are_never_offered(self):
        run = UsbRun(self, [accessory()])
        run.expect("USB_STATE 7 ")
        tablet = self.tablet(run)
        for after, answers in ((MALFORMED, [(vytest.VYM2_GOODBYE, GOODBYE_PROTOCOL_ERROR)]),
                               (vytest.vym2_frame(vytest.VYM2_GOODBYE, GOODBYE_NORMAL), []),
                               (vytest.vym2_frame(vytest.VYM2_SESSION_ERROR), [])):
            tablet.send(HELLO + after)
            self.assertEqual([tablet.frame() for _ in range(1 + len(answers))], [ACK] + answers)
        # Of three Hellos in one write only the last session lives: it alone reaches the Server.
        tablet.send(HELLO * 3)
        self.assertEqual([tablet.frame() for _ in range(3)], [ACK] * 3)
        greeting = tablet.expect(vytest.VYM2_DATA)
        self.assertEqual(greeting, vytest.RFB_VERSION)
        client = tablet.rfb(received=greeting, own=True, encodings=[vytest.RAW], framebuffer=True)
        self.addCleanup(client.close)
        run.expect("CLIENT_CONNECTED 1")
        run.stdout(lambda line: line == "client connected: USB")
        connected = [line for line in run.prog.out_lines if line.startswith("client connected: ")]
        self.assertEqual(connected, ["client connected: USB"])
        counts = [line for line in run.prog.out_lines if "connectionCount=" in line]
        self.assertEqual(counts, ["[Server] emit connected(), connectionCount=1"])
        client.close()
        self.assertEqual(run.stop(), 0)

    def test_unplugged_mid_session_and_plugged_again(self):
        for faults in ({}, {"CM_Register_Notification": {"missing": True}}):
            with self.subTest(notifications=not faults):
                run = UsbRun(self, [vytest.switching_phone()], faults=faults)
                if faults:
                    run.stdout(lambda line: "falling back to polling" in line)
                run.expect("USB_STATE 7 ")
                tablet = self.tablet(run)
                client = self.session(run, tablet)
                self.assert_picture(client)

                run.edit_usb([])
                _, line = run.expect_each("CLIENT_DISCONNECTED 0", "USB_STATE 2 ")
                self.assertTrue(line.startswith("USB_STATE 2 0 0 6353 11521 "), line)
                run.stdout(lambda l: l == "[usb] device went away")

                run.edit_usb([vytest.switching_phone()])
                self.assertEqual(run.expect("USB_STATE 7 "), READY)
                tablet = self.tablet(run)
                self.assert_picture(self.session(run, tablet))
                self.assertEqual(run.stop(), 0)
                self.assertEqual(len([l for l in run.prog.out_lines if l == "[usb] device went away"]), 1)

    def test_a_second_phone_plugged_in_leaves_the_streaming_tablet_alone(self):
        # The bus takes an edit of its list as what changed: the second phone is plugged in, while the
        # first tablet's accessory stays on the bus and its session goes on. Once the first is pulled
        # out, the second is switched and streams in turn.
        second = dict(vytest.switching_phone(), ports=[5], serial="T2")
        run = UsbRun(self, [vytest.switching_phone()])
        run.expect("USB_STATE 7 ")
        tablet = self.tablet(run)
        client = self.session(run, tablet)
        self.assert_picture(client)

        run.edit_usb([vytest.switching_phone(), second])
        self.assert_picture(client)
        self.assertFalse(tablet.closed.is_set())
        self.assertFalse([line for line in run.lines if line.startswith("CLIENT_DISCONNECTED")], run.lines)

        run.edit_usb([second])
        run.expect("CLIENT_DISCONNECTED 0")
        self.assertTrue(run.expect("USB_STATE 7 ").startswith("USB_STATE 7 0 0 6353 11521 %s " %
                                                                base64.b64encode(b"T2").decode()))
        later = vytest.FakeTablet(run.machine.folder.name, "1-5")
        self.addCleanup(later.close)
        self.assert_picture(self.session(run, later))
        client.close()
        self.assertEqual(run.stop(), 0)
        # Only the first phone's own unplugging ended a session.
        self.assertEqual(len([l for l in run.prog.out_lines if l == "[usb] device went away"]), 1)

    def test_a_phone_refusing_start_is_a_fault_and_debug_0_keeps_only_warnings(self):
        run = UsbRun(self, [vytest.switching_phone(refuseStart=True)], options=["--usb-debug", "0"])
        line = run.expect("USB_STATE 9 6 0 ").split(" ")
        self.assertEqual(base64.b64decode(line[7]).decode(), SWITCH_REFUSED)
        run.stdout(lambda l: l.startswith("[usb] warning: accessory START rejected"))
        self.assertEqual(run.stop(), 0)
        self.assertFalse([l for l in run.prog.out_lines if l.startswith("[usb] state:")])
        self.assertFalse([l for l in run.prog.out_lines if "listening for USB" in l])

    def test_an_accessory_refusing_open_settles_before_its_fault(self):
        run = UsbRun(self, [accessory(openError=-12)])
        run.expect("USB_STATE 6 ")
        opening = time.monotonic()
        line = run.expect("USB_STATE 9 ")
        self.assertGreaterEqual(time.monotonic() - opening, 2.0)
        self.assertTrue(line.startswith("USB_STATE 9 2 1 "), line)
        self.assertEqual(run.stop(), 0)

    def test_the_real_library_finds_no_tablet_and_waits(self):
        run = UsbRun(self, sim=False)
        run.expect("STARTED\t")
        run.stdout(lambda line: line == "[usb] listening for USB accessory connections")
        deadline = time.monotonic() + 10
        while stages(run.lines)[-1:] != [2] and time.monotonic() < deadline:
            run.expect("USB_STATE ", timeout=max(0.1, deadline - time.monotonic()))
        self.assertEqual([l for l in run.lines if l.startswith("USB_STATE")][-1], "USB_STATE 2 0 0 0 0 - " + NO_FAULT)
        self.assertEqual(run.stop(), 0)

    def test_a_usb_library_that_will_not_start_fails_the_start(self):
        run = UsbRun(self, sim=False, faults={"libusb_init": {"result": -3}})
        self.assertEqual(run.expect("PORT_CONFLICT "), "PORT_CONFLICT %d" % run.port)
        self.assertEqual(run.prog.proc.wait(timeout=60), 1)
        run.prog.drain(0)
        err = vytest.without_display_log(run.prog.err_lines)
        self.assertIn("cannot start listener: " + LIBUSB_INIT, err)
        self.assertIn("failed to start server", err)


if __name__ == "__main__":
    unittest.main()
