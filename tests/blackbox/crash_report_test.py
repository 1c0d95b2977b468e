"""A crash of the real server program: a running server that receives SIGSEGV writes its report lines
to standard error and to VymoraServer-crash-<pid>.txt in its temporary folder, leaves the dump
VymoraServer-crash-<pid>.dmp beside it, and ends by the signal so that whoever started it sees the
crash. The server binds the trace server's fixed port, so the file runs in a private network
namespace."""
import os
import signal
import tempfile
import unittest

import vytest

vytest.enter_private_network()


class CrashReportTest(unittest.TestCase):
    def test_a_crash_signal_leaves_the_report_and_ends_the_process_by_it(self):
        with tempfile.TemporaryDirectory() as folder:
            server = vytest.Program([vytest.server_path(), "-T", "320x240", "-p", str(vytest.free_port())],
                                    env={"TMPDIR": folder, "WINSHIM_MACHINE": os.path.join(folder, "machine.json")})
            try:
                self.assertIsNotNone(server.wait_stdout(lambda l: "started server" in l, timeout=60),
                                     (server.out_lines, server.err_lines))
                server.proc.send_signal(signal.SIGSEGV)
                server.proc.wait(timeout=60)
            finally:
                server.stop()
            self.assertEqual(server.proc.returncode, -signal.SIGSEGV, server.err_lines)

            base = os.path.join(folder, "VymoraServer-crash-%d" % server.proc.pid)
            report = [line for line in server.err_lines if line.startswith("[crash]")]
            self.assertEqual(len(report), 3, server.err_lines)
            self.assertEqual(report[0], "[crash] minidump written: " + base + ".dmp")
            self.assertRegex(report[1], r"^\[crash\] unhandled exception 0xc0000005 at [0-9A-F]{16}$")
            # A signal sent by another process names no accessed address: no "reading"/"writing" line.
            self.assertRegex(report[2], r"^\[crash\]  -1 (\S+\+0x[0-9a-f]+|0x[0-9a-f]+)$")

            with open(base + ".txt") as text:
                self.assertEqual(text.read().splitlines(), report)
            with open(base + ".dmp", "rb") as dump:
                self.assertEqual(dump.read(4), b"MDMP")


if __name__ == "__main__":
    unittest.main()
