"""The tray program's frame: its usage text, the build report of --diagnose, the log (records,
pruning, file options, the debugger echo, the crash record), launch options and settings as a run
sees them, and the orderly end on SIGTERM and SIGINT. Every run has its own configuration folder,
local application data and temporary folder, on Qt's off-screen platform. No run here starts the
server, so nothing leaves loopback."""
import os
import re
import signal
import subprocess
import time
import unittest

import vytest

RECORD = re.compile(r"^\[ *\d+\.\d{3}\] [TIWE] \S+ *[ *] ")
# The UI trace starts watching the last window the start-up loads: its windows are in place.
READY = " usbnotice watching, "

USAGE = (
    "Halvorne Vare tray\n"
    "\n"
    "Appearance:\n"
    "  --skin=NAME    which design language to draw (mac|winui; default winui)\n"
    "\n"
    "Diagnostics:\n"
    "  --verbose, -v      log the per-event categories (window and frame tracing)\n"
    "  --log-console      attach to the launching terminal and print there too\n"
    "  --log-file=PATH    write the log to PATH instead of the default location\n"
    "  --log-dir=DIR      keep logs in DIR instead of the default location\n"
    "  --no-log-file      do not write a log file\n"
    "  --diagnose         write the rendering capability report and exit\n"
    "  --gfx=MODE         auto (default), hardware, warp or raster; forces the\n"
    "                     scene-graph path so all three can be tested anywhere\n"
    "  --icons=WHICH      auto (default), font, traced, or a font family: draw\n"
    "                     icons as characters in the system icon font, as the\n"
    "                     outlines traced from it, or as the named family would\n"
    "  --set KEY=VALUE    read a setting as VALUE for this run, and store nothing\n"
    "                     repeatable; KEY is a stored key, e.g. server/compatibilityMode\n"
    "  --probe[=SECONDS]  open the menu, trace it, report and exit; no user needed\n"
    "  --probe-shots=DIR  save what the window drew and what reached the screen\n"
    "  --stage              the tray menu in every state, with no engine\n"
    "  --stage-shoot=DIR    walk them all and save a picture of each\n"
    "  --audit            walk every window and report layout and contrast faults\n"
    "  --audit-dir=DIR    also dump each window's geometry there as JSON\n"
    "  --audit-diff=A,B   compare two dumps and exit; no UI, no skin needed\n"
    "  --gallery          open a window with every component in every state\n"
    "  --login            started by the login agent: show nothing, take no focus\n"
    "  --reset            clear every stored setting, then run normally\n"
    "  --login-item=CMD   on, off or status; drives the login item and exits\n"
    "  --quit             ask the running copy to close, wait for it, and exit\n"
    "  --setup-preview=N  walk the setup wizard from phase N with nothing behind it\n"
).encode()


def read_lines(path):
    with open(path, encoding="utf-8") as f:
        return f.read().splitlines()


def start_and_wait(home, *args, env=None):
    """Starts a normal run and waits until its windows have been tried (the loop is about to run)."""
    tray = home.start(*args, env=env)
    line = vytest.wait_for_file_line(lambda: (home.logs() or [None])[-1], lambda l: READY in l, timeout=60)
    if line is None:
        tray.stop()
        raise AssertionError("the tray did not get to its loop: %s" % tray.err_lines)
    return tray


class UsageTest(unittest.TestCase):
    def test_help_prints_the_fourteen_pieces_and_wins_anywhere(self):
        for args in (["--help"], ["-h"], ["--quit", "--help"], ["--diagnose", "--set", "a/b=1", "-h"],
                     ["--engine", "--help"]):
            with vytest.TrayHome() as home:
                code, out, err = home.run(*args)
                self.assertEqual((code, out), (0, USAGE), (args, err))


class DiagnoseTest(unittest.TestCase):
    def test_diagnose_writes_the_report_and_ends_before_the_launch_options(self):
        with vytest.TrayHome() as home:
            code, out, err = home.run("--diagnose", "--login-item=status")
            self.assertEqual(code, 0, err)
            self.assertEqual(out, b"", "no login-item status line")
            [log] = home.logs()
            text = "\n".join(read_lines(log))
            self.assertRegex(text, r"I diag       log started \S+ pid=\d+ file=.+ stderr=1 verbose=1")
            for piece in ("---- build ----", "Vymora 26.8.14 qt=6.4.2 (built against 6.4.2) style=",
                          "exe=" + os.path.realpath(vytest.tray_path()), "---- shell ----",
                          "systemTrayAvailable=0 notifications="):
                self.assertIn(piece, text)
            self.assertNotIn("launch ", text)
            self.assertFalse(os.path.exists(home.settings_file))
            # Console output is on with --diagnose: the records reach standard error as well.
            self.assertIn("---- build ----", err)

    def test_the_audit_diff_one_shot_ends_with_its_code(self):
        for argument in ("--audit-diff=a", "--audit-diff=a,b", "--audit-diff="):
            with vytest.TrayHome() as home:
                code, out, err = home.run(argument, "--diagnose")
                self.assertEqual(code, 2, (argument, err))
                self.assertNotIn("---- build ----", err)
        with vytest.TrayHome() as home:
            code, _, err = home.run("--audit-diff=onlyone")
            self.assertIn("--audit-diff= takes two paths separated by a comma", err)

    def test_promote_tray_cannot_promote_yet_and_stores_nothing(self):
        with vytest.TrayHome() as home:
            code, out, err = home.run("--promote-tray")
            self.assertEqual(code, 1, err)
            self.assertEqual(home.settings(), {})


class LogFileTest(unittest.TestCase):
    def test_pruning_keeps_the_twelve_newest_tray_logs_and_other_files(self):
        with vytest.TrayHome() as home:
            folder = home.log_folder
            os.makedirs(folder)
            now = time.time()
            ages = {}
            for i in range(20):
                path = os.path.join(folder, "tray-2020010%d-0000%02d-%d.log" % (i % 9 + 1, i, 100 + i))
                with open(path, "w") as f:
                    f.write("old\n")
                # Names and times disagree on purpose: age is the modification time.
                ages[path] = (i * 7) % 20
                stamp = now - 1000 + ages[path] * 10
                os.utime(path, (stamp, stamp))
            other = os.path.join(folder, "other.log")
            with open(other, "w") as f:
                f.write("keep\n")
            os.utime(other, (now - 5000, now - 5000))
            code, _, err = home.run("--diagnose")
            self.assertEqual(code, 0, err)
            kept = [n for n in os.listdir(folder) if n.startswith("tray-")]
            self.assertEqual(len(kept), 13)
            self.assertTrue(os.path.exists(other))
            newest = sorted(ages, key=lambda p: -ages[p])[:12]
            for path in ages:
                self.assertEqual(os.path.exists(path), path in newest, path)

    def test_log_file_truncates_and_prunes_nothing(self):
        with vytest.TrayHome() as home:
            os.makedirs(home.log_folder)
            for i in range(15):
                with open(os.path.join(home.log_folder, "tray-%02d.log" % i), "w") as f:
                    f.write("old\n")
            path = os.path.join(home.path, "given.log")
            with open(path, "w") as f:
                f.write("previous contents\n" * 100)
            code, _, err = home.run("--diagnose", "--log-file=" + path)
            self.assertEqual(code, 0, err)
            lines = read_lines(path)
            self.assertIn("log started", lines[0])
            self.assertNotIn("previous contents", "\n".join(lines))
            self.assertEqual(len(os.listdir(home.log_folder)), 15)

    def test_no_log_file_wins_over_log_file(self):
        with vytest.TrayHome() as home:
            path = os.path.join(home.path, "given.log")
            code, _, err = home.run("--diagnose", "--no-log-file", "--log-file=" + path)
            self.assertEqual(code, 0, err)
            self.assertFalse(os.path.exists(path))
            self.assertFalse(os.path.exists(home.log_folder))
            self.assertIn("file=(none)", err)

    def test_log_dir_is_created(self):
        with vytest.TrayHome() as home:
            folder = os.path.join(home.path, "a", "b")
            code, _, err = home.run("--diagnose", "--log-dir=" + folder)
            self.assertEqual(code, 0, err)
            [name] = os.listdir(folder)
            self.assertRegex(name, r"^tray-\d{8}-\d{6}-\d+\.log$")

    def test_every_record_has_the_shape_and_trace_needs_verbose(self):
        rules = {"QT_LOGGING_RULES": "qt.core.plugin.factoryloader=true"}
        for verbose in (False, True):
            with vytest.TrayHome() as home:
                args = ["-v"] if verbose else []
                tray = start_and_wait(home, *args, env=rules)
                tray.proc.send_signal(signal.SIGTERM)
                tray.proc.wait(timeout=30)
                tray.drain(0)
                [log] = home.logs()
                lines = read_lines(log)
                for line in lines:
                    self.assertRegex(line, RECORD)
                traces = [l for l in lines if RECORD.match(l) and l.split()[2] == "T"]
                self.assertEqual(bool(traces), verbose, lines)
                qt_debug = [l for l in traces if " T qt.core.plugin.factoryloader " in l]
                self.assertEqual(bool(qt_debug), verbose)
                self.assertEqual(any("close ignored (other-window): not open" in l for l in traces), verbose)
                # The file closes with the exit record; what the teardown logs after it (the tray
                # object removing its icon) reaches standard error only. Other writers share standard
                # error, so its records are compared in their own order, not with whatever lands between.
                self.assertTrue(lines[-1].endswith(" exit 0"), lines[-1])
                records = [l for l in tray.err_lines if RECORD.match(l)]
                self.assertEqual(lines, records[:len(lines)])

    def test_without_standard_error_the_records_go_to_the_debugger(self):
        with vytest.TrayHome() as home:
            env = dict(os.environ)
            env.update(home.env)
            done = subprocess.run([vytest.tray_path(), "--diagnose", "--log-console"], env=env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  preexec_fn=lambda: os.close(2), timeout=60)
            self.assertEqual(done.returncode, 0)
            [log] = home.logs()
            lines = read_lines(log)
            self.assertRegex(lines[0], r"log started .* stderr=0 verbose=1$")
            echoed = read_lines(os.path.join(home.path, "debug-output.txt"))
            self.assertEqual(echoed, lines)


class LaunchAndSettingsTest(unittest.TestCase):
    def run_briefly(self, home, *args):
        tray = start_and_wait(home, *args)
        tray.proc.send_signal(signal.SIGTERM)
        self.assertEqual(tray.proc.wait(timeout=30), 0)
        tray.drain(0)
        return tray, read_lines(home.logs()[-1])

    def test_launch_options_are_logged(self):
        cases = [([], "mode=user reset=0 preview=off"),
                 (["--login"], "mode=login reset=0 preview=off"),
                 (["--LOGIN"], "mode=user reset=0 preview=off"),
                 (["--setup-preview"], "mode=user reset=0 preview=2"),
                 (["--setup-preview=7"], "mode=user reset=0 preview=7"),
                 (["--setup-preview=15"], "mode=user reset=0 preview=2")]
        for args, described in cases:
            with vytest.TrayHome() as home:
                _, lines = self.run_briefly(home, *args)
                self.assertTrue(any(l.endswith("I tray       launch " + described) for l in lines), (args, lines))

    def test_a_normal_run_marks_setup_complete_and_one_with_overrides_stores_nothing(self):
        with vytest.TrayHome() as home:
            self.run_briefly(home)
            # The first start also switches launch at login on, as the user never chose.
            self.assertEqual(home.settings(), {"setup/complete": "true", "launch/atLoginChosen": "true",
                                               "launch/atLogin": "true",
                                               "launch/registeredPath": os.path.realpath(vytest.tray_path())})
        with vytest.TrayHome() as home:
            self.run_briefly(home, "--set", "server/port=6000")
            self.assertEqual(home.settings(), {})
        with vytest.TrayHome() as home:
            self.run_briefly(home, "--setup-preview")
            self.assertEqual(home.settings(), {})

    def test_reset_empties_the_store_even_with_overrides(self):
        with vytest.TrayHome() as home:
            home.store({"server/port": "70000", "input/clipboard": "false", "setup/complete": "true"})
            tray, _ = self.run_briefly(home, "--reset", "--set=input/clipboard=off")
            self.assertIn("[tray] reset all settings to defaults", tray.out_lines)
            self.assertEqual(home.settings(), {})


class EndTest(unittest.TestCase):
    def test_termination_signals_end_the_run_in_order(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with vytest.TrayHome() as home:
                tray = start_and_wait(home)
                # The handlers are in place by now; the loop's poll takes the flag whenever it runs.
                tray.proc.send_signal(sig)
                line = tray.wait_stdout(lambda l: l == "[tray] shutting down...", timeout=60)
                self.assertIsNotNone(line, tray.out_lines)
                self.assertEqual(tray.proc.wait(timeout=30), 0)
                tray.drain(0)
                lines = read_lines(home.logs()[-1])
                self.assertIn("---- ui summary ----", "\n".join(lines))
                self.assertTrue(lines[-1].endswith("I tray       exit 0"), lines[-1])

    def test_a_crash_signal_leaves_the_crash_record_last_in_the_file(self):
        with vytest.TrayHome() as home:
            tray = start_and_wait(home)
            tray.proc.send_signal(signal.SIGSEGV)
            self.assertEqual(tray.proc.wait(timeout=60), -signal.SIGSEGV)
            tray.drain(0)
            lines = read_lines(home.logs()[-1])
            self.assertRegex(lines[-1], r"\] E crash      unhandled exception 0xc0000005 at [0-9a-f]+ \(.+\)$")


if __name__ == "__main__":
    unittest.main()
