"""One tray per user: a second start hands over to the running copy, --quit stops it (waiting through
its quit watchdog when its server does not go), --display-test= reaches it, and the running copy's
socket takes lines as a raw client writes them. Each home has its own temporary folder, so the
single-instance socket of one test is never seen by another. The tray's default arguments would ask
a real server for the beacon, so the file runs in a private network namespace."""
import os
import socket
import unittest

import vytest

vytest.enter_private_network()

CONNECTED = "[fake] connected"
SERVE = [{"connect": True}, {"print": CONNECTED}, {"send": "STARTED\t127.0.0.1\t5901\thost\t0\tdesktop"},
         {"wait_stop": True}]
HANDED_OVER = "[tray] another instance is already running, handing over"
SHOWN = "[tray] second instance asked us to show"
ASKED = "[tray] asked to quit over the single-instance socket"
HOLDING = "[fake] holding on"


def start_running(home, *args, wanted=CONNECTED):
    """Copy A: up, once the line wanted shows (by default: its fake server has connected back)."""
    tray = home.start(*args)
    if tray.wait_stdout(lambda l: l == wanted, timeout=60) is None:
        tray.stop()
        raise AssertionError("the tray did not get going: %s %s" % (tray.out_lines, tray.err_lines))
    return tray


def out_lines(stdout):
    return stdout.decode("utf-8", "replace").splitlines()


class SecondStartTest(unittest.TestCase):
    def test_a_plain_second_start_hands_over_and_changes_nothing(self):
        with vytest.FakeServerHome({"default": SERVE}) as home:
            a = start_running(home)
            try:
                settings = home.settings()
                item = home.registry_value(vytest.RUN_KEY, vytest.LOGIN_ITEM)
                home.edit_machine(lambda m: m["registry"][vytest.RUN_KEY].pop(vytest.LOGIN_ITEM))
                code, out, _ = home.run()
                self.assertEqual(code, 0)
                self.assertIn(HANDED_OVER, out_lines(out))
                self.assertIsNotNone(a.wait_stdout(lambda l: l == SHOWN, timeout=30), a.out_lines)
                self.assertEqual(home.settings(), settings)
                self.assertIsNotNone(item, "the first start switched launch at login on")
                self.assertIsNone(home.registry_value(vytest.RUN_KEY, vytest.LOGIN_ITEM),
                                  "the second copy left the login item alone")
                self.assertEqual(len(home.records("args")), 1, "the second copy started no server")
            finally:
                a.stop()


class QuitTest(unittest.TestCase):
    def test_quit_stops_the_running_copy_and_its_server(self):
        with vytest.FakeServerHome({"default": SERVE}) as home:
            a = start_running(home)
            code, out, _ = home.run("--quit")
            self.assertEqual((code, out_lines(out)), (0, ["stopped"]))
            self.assertEqual(a.proc.wait(timeout=30), 0)
            a.drain(0)
            self.assertIn(ASKED, a.out_lines)
            self.assertIn("[tray] quit requested", a.out_lines)
            self.assertLess(a.out_lines.index(ASKED), a.out_lines.index("[tray] quit requested"))
            self.assertIn("STOP", [r["line"] for r in home.records("line")])
            self.assertEqual([r.get("code") for r in home.records("end")], [0])

    def test_nothing_running_is_no_tray_and_engine_quit_starts_no_server(self):
        for args in (["--quit"], ["--engine", "--quit"]):
            with vytest.FakeServerHome({"default": SERVE}) as home:
                code, out, _ = home.run(*args)
                self.assertEqual((code, out_lines(out)), (0, ["no-tray"]), args)
                self.assertEqual(home.records(), [], args)

    def test_a_server_that_does_not_go_is_ended_by_the_watchdog(self):
        # Each script says when it has begun to ignore; only then is the quit asked for.
        holding = [{"ignore_stop": True}, {"ignore_term": True}, {"print": HOLDING}, {"forever": True}]
        scripts = {"never connects": holding, "ignores STOP and SIGTERM": SERVE[:3] + holding}
        for name, script in scripts.items():
            with vytest.FakeServerHome({"default": script}) as home:
                a = start_running(home, wanted=HOLDING)
                # Without the watchdog the quit would wait for ever (and run out of its time).
                code, out, _ = home.run("--quit", timeout=120)
                self.assertEqual((code, out_lines(out)), (0, ["stopped"]), name)
                self.assertEqual(a.proc.wait(timeout=60), 0, name)
                a.drain(0)
                self.assertIn(15, [r["signal"] for r in home.records("signal")], name)
                self.assertEqual(home.records("end"), [], "%s: the server outlasted the terminate" % name)
                # The tray ended it on purpose: its log does not call that a crash.
                ends = [l for l in a.out_lines if l.startswith("[host] stopped[")]
                self.assertEqual(ends, ["[host] stopped[9] ended by the tray"], name)


class DisplayTestTest(unittest.TestCase):
    def test_the_action_reaches_a_running_copy_only(self):
        with vytest.FakeServerHome({"default": SERVE}) as home:
            code, out, _ = home.run("--display-test=preset:3")
            self.assertEqual((code, out_lines(out)), (1, ["display-action-failed"]))
            a = start_running(home)
            try:
                code, out, _ = home.run("--display-test=preset:3", "--display-test=preset:1")
                self.assertEqual((code, out_lines(out)), (0, ["display-action-sent"]))
            finally:
                a.stop()


class RawClientTest(unittest.TestCase):
    def test_lines_are_trimmed_taken_in_order_and_matched_exactly(self):
        with vytest.FakeServerHome({"default": SERVE}) as home:
            a = start_running(home)
            client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                client.connect(home.instance_socket)
                client.settimeout(1.5)
                client.sendall(b"display preset:3\n")
                with self.assertRaises(socket.timeout):
                    client.recv(64)
                client.settimeout(30)
                client.sendall(b"DISPLAY preset:3\n")
                self.assertEqual(client.recv(64), b"OK\n")
                client.sendall(b"  SHOW  \n")
                self.assertIsNotNone(a.wait_stdout(lambda l: l == SHOWN, timeout=30), a.out_lines)
                client.sendall(b"SHOW\nQUIT\n")
                self.assertEqual(client.recv(64), b"QUITTING\n")
                self.assertEqual(client.recv(64), b"", "the connection closes when the copy has gone")
                self.assertEqual(a.proc.wait(timeout=30), 0)
                a.drain(0)
                served = [l for l in a.out_lines if l in (SHOWN, ASKED)]
                self.assertEqual(served, [SHOWN, SHOWN, ASKED])
            finally:
                client.close()
                a.stop()


if __name__ == "__main__":
    unittest.main()
