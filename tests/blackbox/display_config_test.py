"""The simulated display configuration across processes: the machine files vytest gives (a laptop, a
built-in panel alone, two mirrored displays) as a separate program finds them, an arrangement applied
by one program and found by the next, and the changes a test writes into the machine file (another
arrangement, the lid, a wake-up) reaching a program's window. Nothing here listens on a port."""
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vytest  # noqa: E402

INTERNAL = 0x80000000


def probe_path():
    return os.path.join(os.environ["VYMORA_BUILD_DIR"], "tests", "tools", "vy_display_probe")


class DisplayConfigTest(unittest.TestCase):
    def machine(self, contents):
        machine = vytest.Machine(contents)
        self.addCleanup(machine.close)
        return machine

    def query(self, machine):
        env = dict(os.environ, **machine.env())
        out = subprocess.run([probe_path(), "query"], env=env, capture_output=True, timeout=60, check=True)
        return json.loads(out.stdout)["paths"]

    def active(self, machine):
        return [p for p in self.query(machine) if p["active"]]

    def test_the_machine_files_show_their_displays(self):
        laptop = self.active(self.machine(vytest.laptop_machine()))
        self.assertEqual(len(laptop), 2)
        self.assertEqual([p["technology"] == INTERNAL for p in laptop], [True, False])
        self.assertEqual([(p["x"], p["group"]) for p in laptop], [(0, 0), (1920, 1)])

        panel = self.active(self.machine(vytest.panel_machine()))
        self.assertEqual(len(panel), 1)
        self.assertEqual(panel[0]["monitor"], vytest.PANEL_PATH)
        self.assertEqual((panel[0]["width"], panel[0]["height"]), (1920, 1200))

        mirrored = self.active(self.machine(vytest.mirrored_machine()))
        self.assertEqual(len(mirrored), 2)
        self.assertEqual({(p["x"], p["y"], p["group"]) for p in mirrored}, {(0, 0, 0)})

    def test_an_arrangement_one_program_applies_is_what_the_next_finds(self):
        machine = self.machine(vytest.laptop_machine())
        machine.plug(1)
        paths = self.query(machine)
        self.assertEqual([p["active"] for p in paths], [True, False])
        env = dict(os.environ, **machine.env())
        done = subprocess.run([probe_path(), "extend", "1"], env=env, capture_output=True, timeout=60)
        self.assertEqual(done.stdout.strip(), b"SetDisplayConfig 0")
        active = self.active(machine)
        self.assertEqual([(p["name"], p["x"]) for p in active], [("\\\\.\\DISPLAY1", 0), ("\\\\.\\DISPLAY2", 1920)])

        machine.plug(1, connected=False)
        self.assertEqual(len(self.query(machine)), 1)

    def expect(self, program, line):
        self.assertIsNotNone(program.wait_stdout(lambda got: got == line, timeout=30), line)

    def watcher(self, machine, *args):
        program = vytest.Program([probe_path(), "watch"] + list(args), env=machine.env(), stdin=subprocess.PIPE)
        self.addCleanup(program.stop)
        self.expect(program, "ready")
        self.expect(program, "lid open")
        return program

    def test_changes_written_into_the_machine_reach_a_programs_window(self):
        machine = self.machine(vytest.laptop_machine())
        program = self.watcher(machine)
        self.assertEqual(machine.wait_observed(lambda o: o.get("power")).get("power"), {"registrations": 1})

        machine.make_primary(1)
        self.expect(program, "displaychange 2560x1440")
        monitors = machine.read()["monitors"]
        self.assertEqual([(m["x"], m["primary"]) for m in monitors], [(-1920, False), (0, True)])
        machine.set_lid(False)
        self.expect(program, "lid shut")
        machine.resume()
        self.expect(program, "resume 7")
        self.expect(program, "resume 18")
        machine.arrange([(0, 0), (0, 0)])
        self.expect(program, "displaychange 1920x1200")
        self.assertEqual({(p["x"], p["group"]) for p in self.active(machine)}, {(0, 0)})
        machine.detach(0)
        self.expect(program, "displaychange 2560x1440")

        program.proc.stdin.close()
        self.assertEqual(program.proc.wait(timeout=30), 0)
        self.assertEqual(machine.observed()["power"], {"registrations": 0})

    def test_a_registration_never_undone_shows_in_what_was_observed(self):
        machine = self.machine(vytest.panel_machine())
        program = self.watcher(machine, "--leak")
        program.proc.stdin.close()
        self.assertEqual(program.proc.wait(timeout=30), 0)
        self.assertEqual(machine.observed()["power"], {"registrations": 1})


if __name__ == "__main__":
    unittest.main()
