"""The stop client (`VymoraServer --stop`) run as a real process against real servers on a simulated
machine of the test's own: none running, two running (both stop, each with "done!" and exit code 0,
and the client waits for both), and a server of another session, which the client does not find.
The servers bind the trace server's fixed port, so the file runs in a private network namespace."""
import json
import os
import subprocess
import tempfile
import unittest

import vytest

vytest.enter_private_network()


class StopClientTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.machine = os.path.join(self.folder.name, "machine.json")
        self.set_session(1)
        self.env = {"WINSHIM_MACHINE": self.machine, "TMPDIR": self.folder.name}
        self.servers = []

    def tearDown(self):
        for server in self.servers:
            server.stop()
        self.folder.cleanup()

    def set_session(self, session):
        with open(self.machine, "w") as f:
            json.dump({"sessionId": session}, f)

    def start_server(self):
        server = vytest.Program([vytest.server_path(), "-T", "320x240", "-p", str(vytest.free_port())], env=self.env)
        self.servers.append(server)
        self.assertIsNotNone(server.wait_stdout(lambda l: "started server" in l, timeout=60),
                             (server.out_lines, server.err_lines))
        return server

    def run_stop(self):
        return subprocess.run([vytest.server_path(), "--stop"], stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, env=dict(os.environ, **self.env), timeout=60)

    def test_with_no_server_running(self):
        done = self.run_stop()
        self.assertEqual(done.stdout.splitlines(), ["no server was running"])
        self.assertEqual(done.returncode, 0)
        self.assertEqual(vytest.without_display_log(done.stderr.splitlines()), [])

    def test_two_servers_both_stop_before_the_client_returns(self):
        servers = [self.start_server(), self.start_server()]
        done = self.run_stop()
        self.assertEqual(done.stdout.splitlines(), ["stopped"])
        self.assertEqual(done.returncode, 0)
        for server in servers:
            self.assertIsNotNone(server.proc.poll(), "the client returned before every server had gone")
            server.drain(0)
            self.assertEqual(server.proc.returncode, 0, (server.out_lines, server.err_lines))
            self.assertEqual(server.out_lines[-1], "done!")
        self.assertEqual(self.run_stop().stdout.splitlines(), ["no server was running"])

    def test_a_server_of_another_session_is_not_found(self):
        server = self.start_server()
        self.set_session(2)
        done = self.run_stop()
        self.assertEqual(done.stdout.splitlines(), ["no server was running"])
        self.assertEqual(done.returncode, 0)
        self.assertIsNone(server.wait_stdout(lambda l: l == "shutting down...", timeout=1))
        self.assertIsNone(server.proc.poll())

        self.set_session(1)
        self.assertEqual(self.run_stop().stdout.splitlines(), ["stopped"])
        self.assertEqual(server.stop(), 0)
        self.assertEqual(server.out_lines[-1], "done!")


if __name__ == "__main__":
    unittest.main()
