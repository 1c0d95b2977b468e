"""The tray names the process that holds the server's port: the real tray beside the fake server,
which relays a "PORT_CONFLICT" line while another program listens on that port. The port is the
fixed 5901, so the file runs in a private network namespace."""
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import vytest

vytest.enter_private_network()

CONNECTED = "[fake] connected"
RELAY = [{"connect": True}, {"print": CONNECTED}, {"relay": True}]
PORT = 5901
HOLDING = "[tray] port conflict, holding the window until the menu is opened"


class Listener:
    """An HTTP server of Python's own holding the port on one address, run by interpreter."""

    def __init__(self, address, interpreter=sys.executable):
        self.process = subprocess.Popen([interpreter, "-m", "http.server", str(PORT), "--bind", address],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while not self.listening():
            if time.monotonic() > deadline or self.process.poll() is not None:
                self.stop()
                raise AssertionError("the listener did not get going on %s" % address)
            time.sleep(0.05)

    def listening(self):
        for table in ("/proc/net/tcp", "/proc/net/tcp6"):
            with open(table) as f:
                if any(":%04X " % PORT in line and " 0A " in line for line in f):
                    return True
        return False

    def stop(self):
        self.process.kill()
        self.process.wait()


class PortConflictTest(unittest.TestCase):
    def conflict_line(self, interpreter, address, *args, then=None):
        """The tray's description of the listener, with the listener's pid and the tray's output lines
        (up to the line then, when given)."""
        listener = Listener(address, interpreter)
        try:
            with vytest.FakeServerHome({"default": RELAY}) as home:
                tray = home.start_connected(*args)
                try:
                    home.tell("PORT_CONFLICT %d" % PORT)
                    received = "[tray] received PORT_CONFLICT on port %d" % PORT
                    self.assertIsNotNone(tray.wait_stdout(lambda l: l == received), tray.out_lines)
                    line = tray.wait_stdout(lambda l: l.startswith("[tray] port conflict: "))
                    self.assertIsNotNone(line, tray.out_lines)
                    if then:
                        self.assertIsNotNone(tray.wait_stdout(lambda l: l == then), tray.out_lines)
                    else:
                        tray.drain()
                    return line, listener.process.pid, tray.out_lines
                finally:
                    tray.stop()
        finally:
            listener.stop()

    def test_the_listener_is_named_with_its_owner(self):
        me = pwd.getpwuid(os.geteuid()).pw_name
        line, pid, _ = self.conflict_line(sys.executable, "127.0.0.1")
        self.assertEqual(line, "[tray] port conflict: python3 (PID %d) by user %s (same user)" % (pid, me))

    def test_a_listener_on_the_ipv6_loopback_alone_is_found(self):
        if not os.path.exists("/proc/net/tcp6"):
            self.skipTest("no IPv6 here")
        me = pwd.getpwuid(os.geteuid()).pw_name
        line, pid, _ = self.conflict_line(sys.executable, "::1")
        self.assertEqual(line, "[tray] port conflict: python3 (PID %d) by user %s (same user)" % (pid, me))

    def test_a_server_of_this_system_is_marked(self):
        with tempfile.TemporaryDirectory() as folder:
            interpreter = os.path.join(folder, "VymoraServer-test")
            shutil.copy2(os.path.realpath(sys.executable), interpreter)
            line, pid, _ = self.conflict_line(interpreter, "127.0.0.1")
        self.assertTrue(line.startswith("[tray] port conflict: VymoraServer-test (PID %d) by user " % pid), line)
        self.assertTrue(line.endswith(" (same user) (Vymora)"), line)

    def test_a_login_launch_holds_the_window(self):
        _, _, lines = self.conflict_line(sys.executable, "127.0.0.1", "--login", then=HOLDING)
        self.assertIn(HOLDING, lines)

    def test_a_plain_start_shows_the_window_at_once(self):
        _, _, lines = self.conflict_line(sys.executable, "127.0.0.1")
        self.assertNotIn(HOLDING, lines)


class OffscreenDialogTest(unittest.TestCase):
    """The off-screen platform never draws a hidden window and resizes one as it is shown, so whatever
    the dialog's content did while hidden is arranged at that moment. Each round opens the dialog on a
    conflict and closes it with the server's start."""

    STARTED = "STARTED\t127.0.0.1\t%d\tpc\t1\tnetwork" % PORT

    def test_the_dialog_opens_twenty_times_in_a_row(self):
        for skin in ("winui", "mac"):
            with self.subTest(skin=skin), vytest.FakeServerHome({"default": RELAY}) as home:
                tray = home.start_connected("--skin=" + skin)
                try:
                    for round_ in range(20):
                        home.tell("PORT_CONFLICT %d" % PORT)
                        shown = tray.wait_stderr(lambda l: " portconflict visible=1 " in l, timeout=60)
                        self.assertIsNotNone(shown, (round_, tray.err_lines[-20:]))
                        home.tell(self.STARTED)
                        hidden = tray.wait_stderr(lambda l: " portconflict visible=0 " in l, timeout=60)
                        self.assertIsNotNone(hidden, (round_, tray.err_lines[-20:]))
                    self.assertIsNone(tray.proc.poll(), tray.err_lines[-20:])
                finally:
                    tray.stop()


if __name__ == "__main__":
    unittest.main()
