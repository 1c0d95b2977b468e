"""How the server program stops: signals, console events and the named stop event end in one
orderly shutdown ("done!", exit code 0); a second request while it runs forces exit code 1; under the
tray SIGINT is ignored; a port that is taken fails the start. The trace server binds its fixed port,
so the file runs in a private network namespace, and the servers run on a simulated machine of the
file's own, so that no other test's `--stop` reaches them."""
import json
import os
import signal
import socket
import subprocess
import tempfile
import time
import unittest

import vytest

vytest.enter_private_network()

MACHINE_FOLDER = tempfile.TemporaryDirectory()
MACHINE = os.path.join(MACHINE_FOLDER.name, "machine.json")
with open(MACHINE, "w") as machine_file:
    json.dump({"sessionId": 1}, machine_file)
MACHINE_ENV = {"WINSHIM_MACHINE": MACHINE, "TMPDIR": MACHINE_FOLDER.name}


def server(*args):
    return vytest.Program([vytest.server_path(), *args], env=MACHINE_ENV)


def start_server(*extra):
    port = vytest.free_port()
    return server("-T", "320x240", "-p", str(port), *extra), port


def wait_started(testcase, proc):
    line = proc.wait_stdout(lambda l: "started server" in l, timeout=60)
    testcase.assertIsNotNone(line, (proc.out_lines, proc.err_lines))


def wait_exit(proc, timeout=60):
    proc.proc.wait(timeout=timeout)
    proc.drain(0)
    return proc.proc.returncode


class OrderlyStop(unittest.TestCase):
    def test_each_stop_request_ends_with_done(self):
        # SIGHUP and SIGQUIT reach the console routine as the close and break events.
        for signo in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT):
            with self.subTest(signal=signo.name):
                proc, _ = start_server()
                try:
                    wait_started(self, proc)
                    proc.proc.send_signal(signo)
                    self.assertEqual(wait_exit(proc), 0, (proc.out_lines, proc.err_lines))
                finally:
                    proc.stop()
                self.assertIn("shutting down...", proc.out_lines)
                self.assertEqual(proc.out_lines[-1], "done!")
                self.assertIn("stopped server", proc.out_lines)

    def test_a_second_console_event_forces_exit_1(self):
        proc, _ = start_server()
        try:
            wait_started(self, proc)
            # Two different signals, so the second is never merged into the first.
            proc.proc.send_signal(signal.SIGHUP)
            proc.proc.send_signal(signal.SIGQUIT)
            self.assertEqual(wait_exit(proc), 1, (proc.out_lines, proc.err_lines))
        finally:
            proc.stop()
        self.assertIn("force quit (second ctrl+c)!", proc.out_lines)
        self.assertNotIn("done!", proc.out_lines)

    def test_the_stop_client_stops_the_server(self):
        proc, _ = start_server()
        try:
            wait_started(self, proc)
            stop = subprocess.run([vytest.server_path(), "--stop"], stdin=subprocess.DEVNULL, capture_output=True,
                                  env=dict(os.environ, **MACHINE_ENV), timeout=60)
            self.assertEqual(stop.returncode, 0, stop)
            self.assertEqual(wait_exit(proc), 0, (proc.out_lines, proc.err_lines))
        finally:
            proc.stop()
        self.assertEqual(proc.out_lines[-1], "done!")


class UnderTheTray(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.folder.name, "tray")
        self.tray = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.tray.bind(self.path)
        self.tray.listen(1)
        self.tray.settimeout(60)

    def tearDown(self):
        self.tray.close()
        self.folder.cleanup()

    def start_with_tray(self):
        proc, _ = start_server("--ipc", self.path)
        connection, _ = self.tray.accept()
        self.assertIsNotNone(proc.wait_stdout(lambda l: l == "[host] connected to tray IPC", timeout=60))
        wait_started(self, proc)
        return proc, connection

    def test_sigint_is_ignored_and_the_console_still_stops(self):
        proc, connection = self.start_with_tray()
        try:
            proc.proc.send_signal(signal.SIGINT)
            time.sleep(1.0)
            self.assertIsNone(proc.proc.poll())
            self.assertNotIn("shutting down...", proc.out_lines)
            proc.proc.send_signal(signal.SIGQUIT)
            self.assertEqual(wait_exit(proc), 0, (proc.out_lines, proc.err_lines))
        finally:
            connection.close()
            proc.stop()
        self.assertEqual(proc.out_lines[-1], "done!")

    def test_the_tray_closing_stops_the_server(self):
        proc, connection = self.start_with_tray()
        try:
            connection.close()
            self.assertEqual(wait_exit(proc), 0, (proc.out_lines, proc.err_lines))
        finally:
            proc.stop()
        self.assertIn("[host] tray disconnected, shutting down...", proc.out_lines)
        self.assertEqual(proc.out_lines[-1], "done!")


class NoTray(unittest.TestCase):
    def test_a_tray_that_is_not_there_leaves_a_run_without_tray_lines(self):
        with tempfile.TemporaryDirectory() as folder:
            proc, _ = start_server("--ipc", os.path.join(folder, "no-tray"))
            try:
                self.assertIsNotNone(proc.wait_stderr(lambda l: l == "[host] failed connecting to tray", timeout=60),
                                     proc.err_lines)
                wait_started(self, proc)
                proc.proc.send_signal(signal.SIGTERM)
                self.assertEqual(wait_exit(proc), 0, (proc.out_lines, proc.err_lines))
            finally:
                proc.stop()
        self.assertEqual(proc.out_lines[-1], "done!")
        self.assertEqual([l for l in proc.out_lines if l.startswith("[host] IPC")], [])


class TakenPort(unittest.TestCase):
    def test_start_fails_with_exit_1(self):
        holder = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        holder.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        holder.bind(("::", 0))
        holder.listen(1)
        port = holder.getsockname()[1]
        try:
            proc = server("-T", "320x240", "-p", str(port))
            self.assertEqual(wait_exit(proc), 1, (proc.out_lines, proc.err_lines))
        finally:
            holder.close()
        self.assertEqual(proc.err_lines[-1], "failed to start server")
        self.assertNotIn("done!", proc.out_lines)


if __name__ == "__main__":
    unittest.main()
