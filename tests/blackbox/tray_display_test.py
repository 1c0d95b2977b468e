"""The tray's display requests end to end: the real tray beside the fake server, which relays the
server's event lines the test writes and records the command lines the tray sends; --display-test=
drives the running copy from outside, as a second start of the program. Then the tray with the real
server over TCP: its requests reach the server, whose trace lines echo through the tray. The real
server binds its fixed ports, so the file runs in a private network namespace."""
import struct
import time
import unittest

import vytest

vytest.enter_private_network()

CONNECTED = "[fake] connected"
STARTED = "STARTED\t127.0.0.1\t5901\thost\t1\tlaptop"
RELAY = [{"connect": True}, {"print": CONNECTED}, {"send": STARTED}, {"relay": True}]
WATCHDOG = "[Tray] the display change was never answered; letting the controls go"

ENGINE_START = "DISPLAY 1 1584 1184 0 1 150 1 ZW5naW5lLXN0YXJ0"


class DisplayRequestTest(unittest.TestCase):
    def display_test(self, home, action):
        code, out, _ = home.run("--display-test=" + action)
        self.assertEqual((code, out.decode().splitlines()), (0, ["display-action-sent"]), action)

    def connect_portrait_tablet(self, home, tray, request):
        home.tell("CLIENT_CONNECTED 1")
        self.assertIsNotNone(tray.wait_stdout(lambda l: l == "[Tray] setClients: 0 -> 1"), tray.out_lines)
        home.tell("CLIENT_ORIENTATION 1")
        self.assertTrue(home.wait_sent(request), home.sent())
        self.assertTrue(home.wait_sent("CAPTURE_RESIZE 1184 1584"), home.sent())

    def test_a_first_start_asks_for_the_display_and_takes_display_actions(self):
        with vytest.FakeServerHome({"default": RELAY}) as home:
            tray = home.start_connected()
            try:
                self.assertTrue(home.wait_sent(ENGINE_START), home.sent())
                stored = home.settings()
                for key in ("setup/complete", "launch/atLoginChosen", "launch/atLogin"):
                    self.assertEqual(stored.get(key), "true", (key, stored))
                self.assertIsNotNone(home.registry_value(vytest.RUN_KEY, vytest.LOGIN_ITEM))

                self.display_test(home, "preset:0")
                self.assertTrue(home.wait_sent("DISPLAY 1 1584 1184 0 1 100 2 dGV4dC1zaXpl"), home.sent())
                self.assertEqual(home.settings().get("display/preset"), "0")
                self.display_test(home, "preset:0")
                self.display_test(home, "mirror:0")
                self.assertTrue(home.wait_sent("DISPLAY 1 1584 1184 0 0 100 3 bWlycm9yLW1vZGU"), home.sent())
                self.display_test(home, "Mirror:1")

                # Lines the tray cannot read: only the STARTED one is worth a word, and the tray runs on.
                home.tell("STARTED\ta\tb\tc", "USB_STATE 1 2", "DISPLAY_STATE 1 2")
                malformed = "[tray] malformed STARTED line: STARTED\ta\tb\tc"
                self.assertIsNotNone(tray.wait_stderr(lambda l: l == malformed, timeout=30), tray.err_lines)
                self.display_test(home, "best:0")
                self.assertTrue(home.wait_sent("DISPLAY 0 1584 1184 0 0 100 4 YmVzdC1mb3ItenQ0"), home.sent())
                self.assertEqual(home.sent("DISPLAY"), [ENGINE_START, "DISPLAY 1 1584 1184 0 1 100 2 dGV4dC1zaXpl",
                                                        "DISPLAY 1 1584 1184 0 0 100 3 bWlycm9yLW1vZGU",
                                                        "DISPLAY 0 1584 1184 0 0 100 4 YmVzdC1mb3ItenQ0"])
                tray.drain(0.5)
                self.assertIsNone(tray.proc.poll())
                self.assertEqual([l for l in tray.err_lines if l.startswith("[tray]")], [malformed])
            finally:
                tray.stop()

    def test_changes_made_while_busy_follow_the_answer(self):
        with vytest.FakeServerHome({"default": RELAY}) as home:
            tray = home.start_connected("--set", "server/altBigText=true")
            try:
                self.assertTrue(home.wait_sent(ENGINE_START), home.sent())
                self.connect_portrait_tablet(home, tray, "DISPLAY 1 1184 1584 0 1 150 2 b3JpZW50YXRpb24")
                self.display_test(home, "preset:1")
                self.display_test(home, "mirror:0")
                home.tell("DISPLAY_STATE 1 1184 1584 0 1 0 0 150 0 0 2 1")
                deferred = "DISPLAY 1 1184 1584 0 0 125 3 bWlycm9yLW1vZGU"
                self.assertTrue(home.wait_sent(deferred), home.sent())
                home.tell("DISPLAY_STATE 1 1184 1584 0 0 0 0 125 0 0 3 1", "CLIENT_DISCONNECTED 0")
                self.assertIsNotNone(tray.wait_stdout(lambda l: l == "[Tray] setClients: 1 -> 0"), tray.out_lines)
                reset = "DISPLAY 1 1584 1184 0 0 125 4 ZGlzY29ubmVjdC1yZXNldA"
                self.assertTrue(home.wait_sent(reset), home.sent())

                home.tell("CLIENT_CONNECTED 1")
                self.assertIsNotNone(tray.wait_stdout(lambda l: l == "[Tray] setClients: 0 -> 1"), tray.out_lines)
                home.tell("CLIENT_ORIENTATION 1", "DISPLAY_STATE 1 1184 1584 0 0 0 0 125 0 0 5 1")
                self.assertTrue(home.wait_sent("DISPLAY 1 1184 1584 0 0 125 5 b3JpZW50YXRpb24"), home.sent())
                self.display_test(home, "preset:4")
                big = "DISPLAY 1 592 792 0 0 100 6 dGV4dC1zaXpl"
                self.assertTrue(home.wait_sent(big), home.sent())
                self.assertEqual(home.sent("DISPLAY"), [ENGINE_START, "DISPLAY 1 1184 1584 0 1 150 2 b3JpZW50YXRpb24",
                                                        deferred, reset,
                                                        "DISPLAY 1 1184 1584 0 0 125 5 b3JpZW50YXRpb24", big])
                self.assertNotIn("display/preset", home.settings(), "--set stores nothing")
            finally:
                tray.stop()

    def test_an_unanswered_change_lets_the_controls_go_and_sends_the_last_one(self):
        with vytest.FakeServerHome({"default": RELAY}) as home:
            tray = home.start_connected()
            try:
                self.assertTrue(home.wait_sent(ENGINE_START), home.sent())
                self.connect_portrait_tablet(home, tray, "DISPLAY 1 1184 1584 0 1 150 2 b3JpZW50YXRpb24")
                asked = time.monotonic()
                self.display_test(home, "preset:1")
                self.display_test(home, "mirror:0")
                time.sleep(1)
                self.assertEqual(len(home.sent("DISPLAY")), 2, "nothing goes out while the controls are held")
                self.assertIsNotNone(tray.wait_stdout(lambda l: l == WATCHDOG, timeout=40), tray.out_lines)
                self.assertGreater(time.monotonic() - asked, 15)
                deferred = "DISPLAY 1 1184 1584 0 0 125 3 bWlycm9yLW1vZGU"
                self.assertTrue(home.wait_sent(deferred), home.sent())
                self.assertEqual(home.settings().get("display/preset"), "1")
            finally:
                tray.stop()


class RealServerTest(unittest.TestCase):
    def test_requests_reach_the_server_and_its_traces_echo_through_the_tray(self):
        with vytest.TrayHome() as home:
            tray = home.start("--set", "server/compatibilityMode=true", "--engine", "-T", "800x600")
            try:
                def server_trace(request_id, origin):
                    return lambda l: (l.startswith("DISPLAY_TRACE:") and "|%d|server|" % request_id in l
                                      and "origin=" + origin in l)

                self.assertIsNotNone(tray.wait_stdout(server_trace(1, "engine-start"), timeout=60),
                                     (tray.out_lines, tray.err_lines))
                sock = vytest.connect(5901, timeout=30.0)
                with sock:
                    self.assertEqual(vytest.rfb_handshake(sock), (800, 600))
                    sock.sendall(struct.pack(">BxHi", 2, 1, 0))
                    self.assertIsNotNone(tray.wait_stdout(lambda l: l == "[Tray] setClients: 0 -> 1", timeout=30),
                                         tray.out_lines)
                    code, out, _ = home.run("--display-test=preset:3")
                    self.assertEqual((code, out.decode().splitlines()), (0, ["display-action-sent"]))
                    self.assertIsNotNone(tray.wait_stdout(server_trace(2, "text-size"), timeout=30), tray.out_lines)
            finally:
                tray.stop()


if __name__ == "__main__":
    unittest.main()
