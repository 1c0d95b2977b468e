"""The lid-close hold of the real tray beside the fake server: a counted client keeps the machine awake
and the active power plan's lid-close action at nothing, with a recovery file in the local application
data folder; the last client's leaving hands both back, a start after a killed run puts the recorded
values back, and a plan switch during the hold moves the hold to the new plan. The tray's default
arguments would ask a real server for the beacon, so the file runs in a private network namespace."""
import os
import re
import signal
import time
import unittest

import vytest

vytest.enter_private_network()

CONNECTED = "[fake] connected"
STARTED = "STARTED\t127.0.0.1\t5901\thost\t1\tlaptop"
# Only the first server relays; a server of another copy (the probe run) just waits.
SCRIPT = {"runs": [[{"connect": True}, {"print": CONNECTED}, {"send": STARTED}, {"relay": True}]],
          "default": [{"forever": True}]}

S = "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c"
T = "a1841308-3541-4fab-bc81-f71556f20b4a"
AWAKE = 0x80000003
ASLEEP = 0x80000000

HELD = "closing the lid meant sleep (on battery: hibernate); held at nothing while a client is connected"
RELEASED = "closing the lid means sleep again (on battery: hibernate)"


def plans(active=S, s=(1, 2), t=(1, 1)):
    return {"activeScheme": active,
            "schemes": {S: {"lidCloseAc": s[0], "lidCloseDc": s[1]}, T: {"lidCloseAc": t[0], "lidCloseDc": t[1]}}}


def lid_record(level, message):
    """A predicate for the tray log's record of category "lid" at that level with exactly that text."""
    pattern = re.compile(r"^\[ *\d+\.\d{3}\] %s lid +  %s$" % (level, re.escape(message)))
    return lambda line: pattern.match(line) is not None


class LidHome(vytest.FakeServerHome):
    def __init__(self, **power):
        super().__init__(SCRIPT)
        self.edit_machine(lambda m: m.__setitem__("power", plans(**power)))

    @property
    def record_path(self):
        return os.path.join(self.appdata, "Halvorne Vare", "lid-close.txt")

    def record_text(self):
        if not os.path.exists(self.record_path):
            return None
        with open(self.record_path) as f:
            return f.read()

    def lid(self, scheme):
        entry = self.read_machine()["power"]["schemes"][scheme]
        return entry["lidCloseAc"], entry["lidCloseDc"]

    def set_power(self, change):
        self.edit_machine(lambda m: change(m["power"]))

    def execution_states(self, count, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            states = self.observed().get("SetThreadExecutionState", [])
            if len(states) >= count:
                return states
            time.sleep(0.05)
        return self.observed().get("SetThreadExecutionState", [])

    def run_probe(self):
        """A diagnostics run beside the tray, stopped once it has gone past its start-up."""
        probe = self.start("--probe=30")
        try:
            started = probe.wait_stdout(lambda l: l == "[tray] started server", timeout=60)
            if started is None:
                raise AssertionError("the probe run did not get going: %s" % probe.err_lines)
        finally:
            probe.stop()

    def hold(self, tray, message=HELD):
        self.tell("CLIENT_CONNECTED 1")
        self.assertLogged(tray, "I", message)

    @staticmethod
    def assertLogged(tray, level, message, timeout=30):
        if tray.wait_stderr(lid_record(level, message), timeout=timeout) is None:
            raise AssertionError("no %s record %r: %s" % (level, message, tray.err_lines))

    def kill_server(self):
        for entry in self.records("args"):
            try:
                os.kill(entry["pid"], signal.SIGTERM)
            except ProcessLookupError:
                pass


class SessionTest(unittest.TestCase):
    def test_a_session_holds_the_lid_and_hands_it_back(self):
        with LidHome() as home:
            tray = home.start_connected()
            try:
                before = int(time.time())
                home.hold(tray)
                self.assertEqual(home.lid(S), (0, 0))
                guid, ac, dc, stamp = home.record_text().split()
                self.assertEqual((guid, ac, dc), (S, "1", "2"))
                self.assertTrue(before <= int(stamp) <= time.time(), stamp)
                self.assertTrue(home.record_text().endswith("\n"))
                self.assertEqual(home.execution_states(1), [AWAKE])

                home.tell("CLIENT_CONNECTED 2", "CLIENT_DISCONNECTED 0")
                home.assertLogged(tray, "I", RELEASED)
                self.assertEqual(home.lid(S), (1, 2))
                self.assertIsNone(home.record_text())
                self.assertEqual(home.execution_states(2), [AWAKE, ASLEEP])
            finally:
                tray.stop()
            self.assertEqual(home.lid(S), (1, 2))
            self.assertEqual(home.execution_states(2), [AWAKE, ASLEEP], "one hold and one release")

    def test_quitting_during_a_hold_hands_the_lid_back(self):
        with LidHome() as home:
            tray = home.start_connected()
            home.hold(tray)
            self.assertEqual(tray.stop(), 0)
            self.assertEqual(home.lid(S), (1, 2))
            self.assertIsNone(home.record_text())
            self.assertEqual(home.execution_states(2), [AWAKE, ASLEEP])

    def test_a_killed_hold_is_put_back_by_the_next_start_sparing_what_the_user_changed(self):
        with LidHome() as home:
            tray = home.start_connected()
            try:
                home.hold(tray)
                tray.proc.kill()
                tray.drain(10)
            finally:
                home.kill_server()
            self.assertEqual(home.lid(S), (0, 0))
            self.assertIsNotNone(home.record_text())
            home.set_power(lambda p: p["schemes"][S].__setitem__("lidCloseAc", 3))

            home.run_probe()
            self.assertEqual(home.lid(S), (3, 0), "a probe run leaves the record to the copy that owns the name")
            self.assertIsNotNone(home.record_text())

            tray = home.start()
            try:
                warning = ("a run that ended 0 minutes ago left closing the lid doing nothing; putting it back to "
                           "shut down (on battery: hibernate)")
                home.assertLogged(tray, "W", warning)
                self.assertIsNotNone(tray.wait_stdout(lambda l: l == "[tray] started server", timeout=60))
                self.assertEqual(home.lid(S), (3, 2))
                self.assertIsNone(home.record_text())
            finally:
                tray.stop()
                home.kill_server()

    def test_a_probe_run_during_a_hold_leaves_it_alone(self):
        with LidHome() as home:
            tray = home.start_connected()
            try:
                home.hold(tray)
                record = home.record_text()
                home.run_probe()
                self.assertEqual(home.lid(S), (0, 0))
                self.assertEqual(home.record_text(), record)
            finally:
                tray.stop()
            self.assertEqual(home.lid(S), (1, 2))

    def test_a_plan_switch_moves_the_hold_to_the_new_plan(self):
        with LidHome() as home:
            tray = home.start_connected()
            try:
                home.hold(tray)
                home.set_power(lambda p: p.__setitem__("activeScheme", T))
                home.assertLogged(tray, "I", "closing the lid meant sleep (on battery: sleep); held at nothing while "
                                             "a client is connected", timeout=45)
                self.assertEqual((home.lid(S), home.lid(T)), ((1, 2), (0, 0)))
                lines = home.record_text().splitlines()
                self.assertEqual([line.split()[:3] for line in lines], [[T, "1", "1"]])
            finally:
                tray.stop()
            self.assertEqual((home.lid(S), home.lid(T)), ((1, 2), (1, 1)))

    def test_without_powrprof_nothing_is_held(self):
        with LidHome() as home:
            home.set_fault("powrprof.dll", missing=True)
            tray = home.start_connected()
            try:
                home.tell("CLIENT_CONNECTED 1")
                home.assertLogged(tray, "W", "cannot read the active power plan; closing the lid will do whatever it "
                                             "did before")
                self.assertEqual(home.lid(S), (1, 2))
                self.assertIsNone(home.record_text())
                self.assertEqual(home.execution_states(1), [AWAKE])
            finally:
                tray.stop()


if __name__ == "__main__":
    unittest.main()
