"""The display log of the real VymoraServer on simulated machines: its first lines reach standard error
and the log file under the local application data folder (or the temporary folder), while a Raw client
still gets the desktop byte for byte. The server binds its fixed trace port, so the file runs in a
private network namespace."""
import glob
import os
import unittest

import vytest

vytest.enter_private_network()

PANEL = "\\\\.\\DISPLAY1"
STAMPED = vytest.DISPLAY_LOG_LINE


def display_lines(lines):
    """The texts of the display-log lines under "diag", past the stamp and the padded tag."""
    return [line[22:] for line in lines if STAMPED.match(line) and line[12:22] == "diag      "]


def wait_for_description(server):
    return server.wait_stderr(lambda line: line.startswith("[") and "  [Built-in Panel]" in line, 30)


class DisplayLogTest(unittest.TestCase):
    def monitors(self):
        return [vytest.monitor(PANEL, 0, 0, 320, 200, primary=True, dpi=144, builtIn=True,
                               description="Built-in Panel")]

    def test_the_first_lines_reach_standard_error_and_the_file(self):
        picture = vytest.noise_picture(320, 200, seed=7)
        run = vytest.CaptureRun(self, self.monitors(), [picture])
        self.assertEqual(run.client.fb, picture)
        self.assertIsNotNone(wait_for_description(run.server), run.server.err_lines)
        pid = run.server.proc.pid
        expected = ["display log started; pid %d" % pid,
                    "desktop at startup: 1 display",
                    "  \\\\.\\DISPLAY1  320x200 at 0,0 dpi=144 (150%) primary  [Built-in Panel]"]
        self.assertEqual(display_lines(run.server.err_lines), expected)

        logs = glob.glob(os.path.join(run.machine.appdata, "Halvorne Vare", "logs", "display-*-%d.log" % pid))
        self.assertEqual(len(logs), 1, logs)
        self.assertRegex(os.path.basename(logs[0]), r"^display-\d{8}-\d{6}-%d\.log$" % pid)
        with open(logs[0], encoding="utf-8") as f:
            written = f.read().splitlines()
        self.assertEqual(display_lines(written), expected)
        self.assertEqual(written, [line for line in run.server.err_lines if STAMPED.match(line)])

    def test_without_local_app_data_the_log_goes_to_the_temporary_folder(self):
        machine = vytest.Machine({})
        self.addCleanup(machine.close)
        machine.set_monitors(self.monitors(), [vytest.noise_picture(320, 200, seed=8)])
        env = machine.env()
        del env["LOCALAPPDATA"]
        saved = os.environ.pop("LOCALAPPDATA", None)
        if saved is not None:
            self.addCleanup(os.environ.__setitem__, "LOCALAPPDATA", saved)
        server = vytest.Program([vytest.server_path(), "-p", str(vytest.free_port())], env=env)
        self.addCleanup(server.stop)
        self.assertIsNotNone(wait_for_description(server), server.err_lines)
        logs = glob.glob(os.path.join(machine.tmp, "Halvorne Vare", "logs", "display-*-%d.log" % server.proc.pid))
        self.assertEqual(len(logs), 1, os.listdir(machine.folder.name))
        self.assertEqual(os.listdir(machine.appdata), [])


if __name__ == "__main__":
    unittest.main()
