"""Notification-area housekeeping of the tray program: --promote-tray edits the shell's IconStreams
value with the simulated Explorer stopped and starts Explorer again, and the icon's creation sweeps
the buttons a crashed copy left in the shell's toolbars. Every run has its own home and simulated
machine; no run starts the server, so nothing leaves loopback."""
import os
import struct
import unittest

import vytest

TRAY_NOTIFY = "HKCU\\Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\TrayNotify"
EXPLORER = 5000000
RECORD = 1640
# The UI trace starts watching the last window the start-up loads: its windows are in place.
READY = " usbnotice watching, "


def rot13(text):
    out = []
    for c in text:
        if "a" <= c <= "z":
            c = chr((ord(c) - 97 + 13) % 26 + 97)
        elif "A" <= c <= "Z":
            c = chr((ord(c) - 65 + 13) % 26 + 65)
        out.append(c)
    return "".join(out)


def record(path, visibility, order):
    data = bytearray(RECORD)
    encoded = rot13(path).encode("utf-16-le")
    data[0:len(encoded)] = encoded
    struct.pack_into("<I", data, 528, visibility)
    data[700:704] = b"keep"
    struct.pack_into("<I", data, 1636, order)
    return bytes(data)


def blob(*records):
    return struct.pack("<I8sII", 20, b"headers!", len(records), 20) + b"".join(records)


def records_of(value):
    """[(path, visibility, order)] of a stored value given as a list of byte numbers."""
    data = bytes(value)
    count = struct.unpack_from("<I", data, 12)[0]
    self_check = (len(data) - 20) // RECORD
    assert count == self_check, (count, self_check)
    found = []
    for i in range(count):
        r = data[20 + i * RECORD:20 + (i + 1) * RECORD]
        path = r[:528].decode("utf-16-le").split("\0")[0]
        found.append((rot13(path), struct.unpack_from("<I", r, 528)[0], struct.unpack_from("<I", r, 1636)[0]))
    return found


def explorer(**extra):
    entry = {"pid": EXPLORER, "image": "C:\\Windows\\explorer.exe", "user": "alice"}
    entry.update(extra)
    return entry


def program_path():
    return os.path.realpath(vytest.tray_path())


class PromoteTrayTest(unittest.TestCase):
    def run_promote(self, home, value=None, processes=None, **machine):
        def setup(m):
            m.update(machine)
            m["simulatedProcesses"] = [explorer()] if processes is None else processes
            if value is not None:
                m.setdefault("registry", {}).setdefault(TRAY_NOTIFY, {})["IconStreams"] = list(value)
        home.edit_machine(setup)
        before = set(home.logs())
        code, _, err = home.run("--promote-tray")
        [log] = [name for name in home.logs() if name not in before]
        with open(log, encoding="utf-8") as f:
            text = f.read()
        return code, text, err

    def value(self, home):
        return home.registry_value(TRAY_NOTIFY, "IconStreams")

    def processes(self, home):
        return home.read_machine().get("simulatedProcesses", [])

    def started(self, home):
        return home.read_machine().get("observed", {}).get("processes", [])

    def assert_untouched(self, home, value):
        self.assertEqual(self.value(home), None if value is None else list(value))
        self.assertEqual(self.processes(home), [explorer()])
        self.assertEqual(home.settings(), {})

    def test_refusals_end_with_1_and_touch_nothing(self):
        valid = blob(record("C:\\other.exe", 2, 0))
        malformed = blob(record("C:\\other.exe", 2, 0))[:-1]
        cases = [
            ("an old Windows", valid, {"windowsBuild": 9600}, "this Windows keeps its own notification area order"),
            ("no value", None, {}, "there is no IconStreams value to edit"),
            ("a value of another shape", malformed, {},
             "the IconStreams blob is not the shape we know; leaving it alone"),
        ]
        for what, value, machine, line in cases:
            with self.subTest(what), vytest.TrayHome() as home:
                code, text, err = self.run_promote(home, value, **machine)
                self.assertEqual(code, 1, err)
                self.assertIn(line, text)
                self.assert_untouched(home, value)
                self.assertEqual(self.started(home), [])

    def test_a_new_record_goes_in_with_explorer_down_and_explorer_comes_back(self):
        with vytest.TrayHome() as home:
            code, text, err = self.run_promote(home, blob(record("C:\\a.exe", 2, 0), record("C:\\b.exe", 1, 4)))
            self.assertEqual(code, 0, err)
            self.assertIn("the icon will be on the taskbar from now on", text)
            self.assertEqual(records_of(self.value(home)),
                             [("C:\\a.exe", 2, 1), ("C:\\b.exe", 1, 4), (program_path(), 2, 0)])
            self.assertEqual(bytes(self.value(home))[4:12], b"headers!")
            old, new = self.processes(home)
            self.assertEqual(old, explorer(exitCode=1))
            self.assertEqual((new["image"], new["user"]), ("c:\\windows\\explorer.exe", "alice"))
            self.assertEqual([(p["call"], p.get("commandLine")) for p in self.started(home)],
                             [("TerminateProcess", None), ("CreateProcessWithTokenW", '"c:\\windows\\explorer.exe"')])
            self.assertEqual(home.settings().get("icon/promoted"), "true")

            # Once there, a second run has nothing to do.
            code, text, err = self.run_promote(home, processes=self.processes(home))
            self.assertEqual(code, 0, err)
            self.assertIn("the icon is already set to sit at the front of the taskbar", text)
            self.assertEqual(len(self.started(home)), 2, "Explorer was not stopped again")

    def test_an_existing_record_is_moved_to_the_front(self):
        with vytest.TrayHome() as home:
            value = blob(record("C:\\a.exe", 2, 0), record(program_path(), 1, 3))
            code, text, err = self.run_promote(home, value)
            self.assertEqual(code, 0, err)
            self.assertIn("IconStreams record 1 now says taskbar, at the front", text)
            self.assertEqual(records_of(self.value(home)), [("C:\\a.exe", 2, 1), (program_path(), 2, 0)])

    def test_what_explorer_saves_as_it_stops_is_kept(self):
        before = blob(record("C:\\a.exe", 2, 0))
        saved = blob(record("C:\\a.exe", 2, 0), record("C:\\late.exe", 2, 1))
        with vytest.TrayHome() as home:
            saves = {TRAY_NOTIFY: {"IconStreams": list(saved)}}
            code, text, err = self.run_promote(home, before, processes=[explorer(savesOnExit=saves)])
            self.assertEqual(code, 0, err)
            self.assertEqual(records_of(self.value(home)),
                             [("C:\\a.exe", 2, 1), ("C:\\late.exe", 2, 2), (program_path(), 2, 0)])

    def test_explorer_saving_a_value_that_cannot_be_written_restarts_it_all_the_same(self):
        before = blob(record("C:\\a.exe", 2, 0))
        promoted = blob(record(program_path(), 2, 0))
        cases = [("a value of another shape", before[:-1], 1, "could not store the new IconStreams value"),
                 ("a value already promoted", promoted, 0, "the icon will be on the taskbar from now on")]
        for what, saved, expected, line in cases:
            with self.subTest(what), vytest.TrayHome() as home:
                saves = {TRAY_NOTIFY: {"IconStreams": list(saved)}}
                code, text, err = self.run_promote(home, before, processes=[explorer(savesOnExit=saves)])
                self.assertEqual(code, expected, err)
                self.assertIn(line, text)
                self.assertEqual(self.value(home), list(saved), "written by Explorer only")
                self.assertEqual(len(self.processes(home)), 2, "Explorer is back")

    def test_failures_after_the_checks(self):
        value = blob(record("C:\\a.exe", 2, 0))
        no_start = {"CreateProcessWithTokenW": {"lastError": 5}, "CreateProcessW": {"lastError": 2}}
        cases = [
            ("no Explorer", [], {}, "no Explorer to restart, so the new setting would not be read", False),
            ("Explorer of another session", [explorer(session=7)], {},
             "no Explorer to restart, so the new setting would not be read", False),
            ("an Explorer elsewhere", [explorer(image="C:\\Temp\\explorer.exe")], {},
             "no Explorer to restart, so the new setting would not be read", False),
            ("Explorer will not stop", [explorer(refuseTerminate=True)], {},
             "could not stop Explorer; nothing was changed", False),
            ("the write is refused", None, {"RegSetValueExW": {"result": 5}},
             "could not store the new IconStreams value", False),
            ("Explorer will not start", None, no_start,
             "Explorer did not come back up; the user must sign out and in", True),
        ]
        for what, processes, faults, line, written in cases:
            with self.subTest(what), vytest.TrayHome() as home:
                code, text, err = self.run_promote(home, value, processes=processes, faults=faults)
                self.assertEqual(code, 1, err)
                self.assertIn(line, text)
                self.assertEqual(self.value(home) != list(value), written)
                self.assertEqual(home.settings(), {})

    def test_without_a_token_explorer_starts_as_the_caller(self):
        with vytest.TrayHome() as home:
            code, _, err = self.run_promote(home, blob(), faults={"DuplicateTokenEx": {"lastError": 5}})
            self.assertEqual(code, 0, err)
            self.assertEqual([p["call"] for p in self.started(home)], ["TerminateProcess", "CreateProcessW"])


def button(text, owner, left):
    return {"text": text, "owner": owner, "rect": [left, 0, left + 24, 24]}


class DeadIconSweepTest(unittest.TestCase):
    def run_until_loop(self, home):
        tray = home.start("-v", "--setup-preview=2")
        line = vytest.wait_for_file_line(lambda: (home.logs() or [None])[-1], lambda l: READY in l, timeout=60)
        tray.stop()
        self.assertIsNotNone(line, tray.err_lines)
        with open(home.logs()[-1], encoding="utf-8") as f:
            return f.read()

    def test_the_icon_sweeps_our_dead_buttons_as_it_is_made(self):
        with vytest.TrayHome() as home:
            overflow = [button("Halvorne Vare", "gone", 0), button("Halvorne Vare", "alive", 24),
                        button("Other", "gone", 48), button("Halvorne Vare", "gone", 72)]
            home.edit_machine(lambda m: m.update({
                "simulatedProcesses": [explorer()],
                "notificationArea": {"explorer": EXPLORER, "overflow": overflow}}))
            text = self.run_until_loop(home)
            self.assertIn("the shell was still showing 2 of our icons for processes that are gone; "
                          "asked it to drop them", text)
            machine = home.read_machine()
            moves = [(m["x"], m["y"]) for m in machine["observed"]["shellMessages"]]
            self.assertEqual(moves, [(84, 12), (12, 12)])
            self.assertEqual(machine["notificationArea"]["overflow"], [overflow[1], overflow[2]])

    def test_without_the_classic_toolbars_a_trace_says_so(self):
        with vytest.TrayHome() as home:
            text = self.run_until_loop(home)
            self.assertIn("no classic notification toolbar to read; an icon left behind by a crash stays "
                          "until the pointer passes over it", text)


if __name__ == "__main__":
    unittest.main()
