"""The tray and its server: a copy of the tray beside a fake server (fakeserver.py under the server's
name) shows the arguments the tray starts it with, how its standard output is routed, the relaunches
after abnormal exits, the end on a termination signal, and the 1 ms timer hold while clients are
counted. The tray's default arguments ask a real server for the beacon, so the file runs in a private
network namespace."""
import os
import re
import signal
import time
import unittest

import vytest

vytest.enter_private_network()

SERVE = [{"connect": True}, {"send": "STARTED\t127.0.0.1\t5901\thost\t0\tdesktop"}, {"wait_stop": True}]


def start(home, *args):
    tray = home.start(*args)
    if tray.wait_stdout(lambda l: l == "[tray] started server", timeout=60) is None:
        tray.stop()
        raise AssertionError("the tray did not start its server: %s %s" % (tray.out_lines, tray.err_lines))
    return tray


def terminate(tray):
    tray.proc.send_signal(signal.SIGTERM)
    code = tray.proc.wait(timeout=30)
    tray.drain(0)
    return code


def timer_calls(home):
    """The timer-resolution calls the machine observed (a session also records its execution state)."""
    return {k: v for k, v in home.observed().items() if k in ("timeBeginPeriod", "timeEndPeriod")}


class ArgumentsTest(unittest.TestCase):
    def first_arguments(self, *args, stored=None):
        with vytest.FakeServerHome({"default": [{"forever": True}]}) as home:
            if stored:
                home.store(stored)
            tray = start(home, *args)
            entries = home.wait_records(lambda e: any(x["event"] == "args" for x in e))
            self.assertEqual(terminate(tray), 0)
            return [e for e in entries if e["event"] == "args"][0]["args"], tray.proc.pid

    def test_the_default_list(self):
        args, pid = self.first_arguments()
        self.assertEqual(args, ["-z", "-R", "1584", "1184", "!", "--usb", "-d", "-p", "5901", "--ipc",
                                "Vymora%d" % pid])

    def test_a_stored_port_out_of_range_still_gives_the_default_port(self):
        args, pid = self.first_arguments(stored={"server/port": "70000"})
        self.assertEqual(args[-4:], ["-p", "5901", "--ipc", "Vymora%d" % pid])

    def test_overrides_and_engine_extras(self):
        args, pid = self.first_arguments("--set", "server/compatibilityMode=true", "--set", "input/scrollInvertX=on",
                                         "--set", "color/grayscaleRed=1", "--engine", "--fps", "30")
        self.assertEqual(args, ["-g", "r", "-r", "h", "-d", "-p", "5901", "--ipc", "Vymora%d" % pid,
                                "--fps", "30"])


class RoutingTest(unittest.TestCase):
    def test_standard_output_is_echoed_but_the_store_lines(self):
        lines = ["DISPLAY_TRACE:1|2|server|x", "DEBUG_EVENT:quiet", "CAPTURE_INFO:a|b|c|d|e|f",
                 "CAPTURE_SURFACE:s", "  plain line  ", "[host] IPC send: X"]
        script = {"default": [{"print": l} for l in lines] + [{"print": "last"}, {"forever": True}]}
        with vytest.FakeServerHome(script) as home:
            tray = start(home)
            self.assertIsNotNone(tray.wait_stdout(lambda l: l == "last", timeout=30), tray.out_lines)
            self.assertEqual(terminate(tray), 0)
            echoed = [l for l in tray.out_lines if l in lines]
            self.assertEqual(echoed, ["DISPLAY_TRACE:1|2|server|x", "  plain line  ", "[host] IPC send: X"])

    def test_standard_error_is_copied(self):
        with vytest.FakeServerHome({"default": [{"stderr": "server complains"}, {"forever": True}]}) as home:
            tray = start(home)
            self.assertIsNotNone(tray.wait_stderr(lambda l: l == "server complains", timeout=30))
            self.assertEqual(terminate(tray), 0)


class RelaunchTest(unittest.TestCase):
    def test_abnormal_exits_are_relaunched_five_times(self):
        with vytest.FakeServerHome({"default": [{"exit": 1}]}) as home:
            tray = start(home)
            self.assertIsNotNone(tray.wait_stdout(lambda l: l == "[host] abnormal exit, relaunching (5/5)",
                                                  timeout=60), tray.out_lines)
            # The fifth relaunch's end is waited for; then a while in which no seventh run may start:
            # the tray relaunches a second after an exit, so the while is that second and a start.
            stopped = "[host] stopped[1] exited"
            self.assertIsNotNone(tray.wait_stdout(lambda l: l == stopped and tray.out_lines.count(stopped) == 6,
                                                  timeout=60), tray.out_lines)
            time.sleep(2)
            self.assertEqual(terminate(tray), 0)
            self.assertEqual(len(home.records("args")), 6)
            relaunches = [l for l in tray.out_lines if l.startswith("[host] abnormal exit")]
            self.assertEqual(relaunches, ["[host] abnormal exit, relaunching (%d/5)" % n for n in range(1, 6)])
            self.assertEqual(tray.out_lines.count("[host] stopped[1] exited"), 6)

    def test_exit_zero_is_never_relaunched(self):
        with vytest.FakeServerHome({"default": [{"exit": 0}]}) as home:
            tray = start(home)
            self.assertIsNotNone(tray.wait_stdout(lambda l: l == "[host] stopped[0] exited", timeout=30))
            time.sleep(2)
            self.assertEqual(terminate(tray), 0)
            self.assertEqual(len(home.records("args")), 1)

    def test_a_run_of_ten_seconds_resets_the_count(self):
        # The tray times a run from before it starts the server, so any run that sleeps past the ten
        # seconds is a long run on any machine.
        script = {"runs": [[{"exit": 1}], [{"sleep": 10.2}, {"exit": 1}]], "default": [{"forever": True}]}
        with vytest.FakeServerHome(script) as home:
            tray = start(home)
            self.assertIsNotNone(home.wait_records(lambda e: len([x for x in e if x["event"] == "args"]) == 3,
                                                   timeout=120))
            self.assertEqual(terminate(tray), 0)
            relaunches = [l for l in tray.out_lines if l.startswith("[host] abnormal exit")]
            self.assertEqual(relaunches, ["[host] abnormal exit, relaunching (1/5)"] * 2)

    def test_a_crash_is_relaunched(self):
        script = {"runs": [[{"crash": signal.SIGKILL}]], "default": [{"forever": True}]}
        with vytest.FakeServerHome(script) as home:
            tray = start(home)
            self.assertIsNotNone(home.wait_records(lambda e: len([x for x in e if x["event"] == "args"]) == 2,
                                                   timeout=60))
            self.assertEqual(terminate(tray), 0)
            self.assertTrue(any(re.match(r"^\[host\] stopped\[\d+\] crashed$", l) for l in tray.out_lines),
                            tray.out_lines)
            self.assertIn("[host] abnormal exit, relaunching (1/5)", tray.out_lines)

    def test_a_missing_server_is_reported_and_not_relaunched(self):
        with vytest.FakeServerHome() as home:
            tray = home.start()
            expected = "[tray] server binary not found at: " + home.server
            self.assertIsNotNone(tray.wait_stderr(lambda l: l == expected, timeout=60), tray.err_lines)
            time.sleep(2)
            self.assertEqual(terminate(tray), 0)
            self.assertEqual(tray.err_lines.count(expected), 1)
            self.assertFalse(any(l.startswith("[host] abnormal exit") for l in tray.out_lines))


class NoServerRunsTest(unittest.TestCase):
    def test_the_setup_preview_and_the_stage_start_no_server(self):
        for args in (["--setup-preview"], ["--setup-preview=5"], ["--stage"], ["--stage-shoot=shots"]):
            with vytest.FakeServerHome({"default": [{"forever": True}]}) as home:
                tray = home.start(*args)
                ready = vytest.wait_for_file_line(lambda: (home.logs() or [None])[-1],
                                                  lambda l: " usbnotice watching, " in l, timeout=60)
                self.assertIsNotNone(ready, tray.err_lines)
                time.sleep(1)
                self.assertEqual(terminate(tray), 0)
                self.assertEqual(home.records("args"), [], args)
                self.assertNotIn("[tray] started server", tray.out_lines)


class EndTest(unittest.TestCase):
    def test_a_termination_signal_terminates_the_server_without_stop(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with vytest.FakeServerHome({"default": SERVE}) as home:
                tray = start(home)
                self.assertIsNotNone(home.wait_records(lambda e: any(x["event"] == "args" for x in e)))
                tray.proc.send_signal(sig)
                self.assertIsNotNone(tray.wait_stdout(lambda l: l == "[tray] shutting down...", timeout=60))
                self.assertEqual(tray.proc.wait(timeout=60), 0)
                tray.drain(0)
                self.assertEqual([e["signal"] for e in home.records("signal")], [signal.SIGTERM])
                self.assertEqual(home.sent("STOP"), [], "the server is terminated, not asked")
                self.assertIn("[host] stopped[0] exited", tray.out_lines)


class TimerHoldTest(unittest.TestCase):
    def run_counts(self, counts, machine=None, end=None):
        steps = [{"connect": True}] + [{"send": "CLIENT_CONNECTED %d" % c} for c in counts]
        steps += [{"print": "counted"}] + (end or [{"wait_stop": True}])
        home = vytest.FakeServerHome({"runs": [steps], "default": [{"forever": True}]})
        if machine:
            with open(home.machine, "w") as f:
                f.write(machine)
        tray = start(home)
        last = "[Tray] setClients: %d -> %d" % (counts[-2] if len(counts) > 1 else 0, counts[-1])
        self.assertIsNotNone(tray.wait_stdout(lambda l: l == last, timeout=30), tray.out_lines)
        return home, tray

    def test_one_begin_and_one_end_for_a_session(self):
        home, tray = self.run_counts([0, 1, 2, 1, 0])
        with home:
            self.assertEqual(terminate(tray), 0)
            self.assertEqual(timer_calls(home), {"timeBeginPeriod": 1, "timeEndPeriod": 1})

    def test_a_server_killed_with_a_client_counted_still_ends_the_hold(self):
        home, tray = self.run_counts([1], end=[{"sleep": 0.5}, {"exit": 3}])
        with home:
            self.assertIsNotNone(tray.wait_stdout(lambda l: l == "[host] stopped[3] exited", timeout=30))
            self.assertIsNotNone(tray.wait_stdout(lambda l: l == "[Tray] setClients: 1 -> 0", timeout=30))
            self.assertEqual(terminate(tray), 0)
            self.assertEqual(timer_calls(home), {"timeBeginPeriod": 1, "timeEndPeriod": 1})

    def test_without_winmm_nothing_is_called(self):
        machine = '{"faults": {"timeBeginPeriod": {"missing": true}, "timeEndPeriod": {"missing": true}}}'
        home, tray = self.run_counts([1, 0], machine=machine)
        with home:
            self.assertEqual(terminate(tray), 0)
            self.assertEqual(timer_calls(home), {})


def peak_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


class LongLineTest(unittest.TestCase):
    RELAY = [{"connect": True}, {"print": "[fake] connected"}, {"relay": True}]

    def test_a_line_past_the_cap_is_dropped_without_being_held(self):
        with vytest.FakeServerHome({"default": self.RELAY}) as home:
            # The sanitizer build would keep every freed piece of the line in its quarantine.
            tray = home.start(env={"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=16"})
            try:
                self.assertIsNotNone(tray.wait_stdout(lambda l: l == "[fake] connected", timeout=60), tray.err_lines)
                before = peak_kib(tray.proc.pid)
                home.tell("CLIENT_CONNECTED " + "7" * (64 * 1024 * 1024), "CLIENT_CONNECTED 1")
                dropped = "[tray] server line longer than 65536 bytes dropped"
                self.assertIsNotNone(tray.wait_stderr(lambda l: l == dropped, timeout=120), tray.err_lines[-10:])
                line = "[Tray] setClients: 0 -> 1"
                self.assertIsNotNone(tray.wait_stdout(lambda l: l == line, timeout=120), tray.out_lines[-10:])
                grown = peak_kib(tray.proc.pid) - before
                # Held whole, the line took several times its 64 MiB; read in pieces it takes a few.
                self.assertLess(grown, 128 * 1024, "the peak grew by %d KiB" % grown)
            finally:
                tray.stop()


if __name__ == "__main__":
    unittest.main()
