"""The tray with the real server and a tablet on the USB cable, end to end: the tray starts the server
with its default arguments (the cable and the discovery beacon among them) on the simulated USB bus
(WINSHIM_USB=sim) and the test pattern; the fake tablet plays the client app on the accessory's bridge
socket. The tablet's session makes the tray count a client, and the tray's display requests reach the
server, whose trace lines for them echo through the tray. The beacon and the fixed ports mean the
file runs in a private network namespace."""
import struct
import time
import unittest

import vytest

vytest.enter_private_network()

LOCATION = "1-4"
HELLO_ACK = vytest.vym2_frame(vytest.VYM2_HELLO_ACK, struct.pack("<HI", 2, 1))


def server_trace(origin, request_id=None):
    """The server's trace of a request from origin (of the given id, when one is given)."""
    def matches(line):
        if not line.startswith("DISPLAY_TRACE:"):
            return False
        fields = line[len("DISPLAY_TRACE:"):].split("|")
        return (len(fields) >= 5 and fields[2] == "server" and ("origin=" + origin) in fields[4]
                and (request_id is None or fields[1] == str(request_id)))
    return matches


def seen(program, predicate, timeout):
    """A line of the program's output that satisfies predicate, whether it came already or comes in
    time; None otherwise."""
    for line in program.out_lines:
        if predicate(line):
            return line
    return program.wait_stdout(predicate, timeout)


class TrayOverUsbTest(unittest.TestCase):
    def test_a_tablet_on_the_cable_is_counted_and_display_requests_reach_the_server(self):
        # Entered as a cleanup, so the home goes after the tray, the tablet and the client stop.
        home = self.enterContext(vytest.TrayHome())
        home.edit_machine(lambda m: m.__setitem__("usb", {"devices": [vytest.switching_phone()]}))
        tray = home.start("--engine", "-T", "800x600", env={"WINSHIM_USB": "sim"})
        self.addCleanup(tray.stop)
        everything = lambda: (tray.out_lines[-40:], tray.err_lines[-20:])  # noqa: E731

        # The first start's request is traced by the server and echoed by the tray.
        self.assertIsNotNone(seen(tray, server_trace("engine-start", 1), 60), everything())
        listening = "[usb] listening for USB accessory connections"
        self.assertIsNotNone(seen(tray, lambda l: l == listening, 60), everything())
        self.assertNotIn("[Tray] setClients: 0 -> 1", tray.out_lines)
        # The bridge socket at 1-4 is the phone's until it comes back as the accessory: the tablet
        # connects once the server reports the accessory's pipe ready.
        ready = "[host] IPC send: USB_STATE 7 "
        self.assertIsNotNone(seen(tray, lambda l: l.startswith(ready), 60), everything())

        tablet = vytest.FakeTablet(home.path, LOCATION, timeout=30)
        self.addCleanup(tablet.close)
        tablet.hello(caps=vytest.VYM2_KEEPALIVE)
        ack = tablet.expect(vytest.VYM2_HELLO_ACK, timeout=30)
        self.assertIsNotNone(ack, everything())
        self.assertEqual(vytest.vym2_frame(vytest.VYM2_HELLO_ACK, ack), HELLO_ACK)
        greeting = tablet.expect(vytest.VYM2_DATA, timeout=30)
        self.assertEqual(greeting, vytest.RFB_VERSION)
        client = tablet.rfb(received=greeting, own=True, encodings=[vytest.RAW], framebuffer=True)
        self.addCleanup(client.close)
        self.assertIsNotNone(seen(tray, lambda l: l == "[Tray] setClients: 0 -> 1", 30), everything())

        # A display action from outside, as a second start of the program, reaches the running
        # copy; its request crosses to the server, whose trace comes back through the tray.
        code, out, _ = home.run("--display-test=preset:3")
        self.assertEqual((code, out.decode().splitlines()), (0, ["display-action-sent"]))
        line = seen(tray, server_trace("text-size"), 40)
        self.assertIsNotNone(line, everything())
        request_id = int(line[len("DISPLAY_TRACE:"):].split("|")[1])
        self.assertGreater(request_id, 1)
        self.assertTrue(line.split("|")[3] == "desired", line)

        # The tablet still streams, and the session keeps its one client.
        client.request()
        client.read_update()
        tray.drain(0.5)
        self.assertIsNone(tray.proc.poll(), everything())
        self.assertEqual(tray.out_lines.count("[Tray] setClients: 0 -> 1"), 1, everything())
        self.assertNotIn("[Tray] setClients: 1 -> 0", tray.out_lines)


if __name__ == "__main__":
    unittest.main()
