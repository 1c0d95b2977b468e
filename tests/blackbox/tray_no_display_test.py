"""The tray where no display can be reached (no DISPLAY, no platform named): the one-shots that open no
window answer as they do on a desktop, and a start that needs its windows says so in one line and ends
with 1. A --quit from such a terminal stops a copy that runs on a display of its own. A plain start
would ask a server for the beacon, so the file runs in a private network namespace."""
import json
import os
import subprocess
import unittest

import vytest

vytest.enter_private_network()

CONNECTED = "[fake] connected"
SERVE = [{"connect": True}, {"print": CONNECTED}, {"wait_stop": True}]
NO_DISPLAY = "[tray] no display could be reached; the tray needs one to show its windows"


def run_without_display(home, *args):
    """Runs the tray of home to its end with no display in its environment; (exit code, standard output
    lines, standard error lines)."""
    env = dict(os.environ)
    env.update(home.env)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(name, None)
    done = subprocess.run([home.tray] + list(args), env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=120)
    return (done.returncode, done.stdout.decode("utf-8", "replace").splitlines(),
            done.stderr.decode("utf-8", "replace").splitlines())


class NoDisplayTest(unittest.TestCase):
    def test_the_one_shots_answer(self):
        with vytest.FakeServerHome({"default": SERVE}) as home:
            snapshot = os.path.join(home.path, "a.json")
            with open(snapshot, "w") as f:
                json.dump({"window": "01-menu-open", "skin": "winui", "width": 360, "height": 400, "items": []}, f)
            cases = [(["--help"], 0, lambda out: out[:1] == ["Halvorne Vare tray"]),
                     (["-h"], 0, lambda out: out[:1] == ["Halvorne Vare tray"]),
                     (["--quit"], 0, lambda out: out == ["no-tray"]),
                     (["--audit-diff=%s,%s" % (snapshot, snapshot)], 0, lambda out: True),
                     (["--display-test=preset:3"], 1, lambda out: out == ["display-action-failed"]),
                     (["--login-item=status"], 0, lambda out: out[0].startswith("LOGIN_ITEM status="))]
            for args, want, check in cases:
                code, out, err = run_without_display(home, *args)
                self.assertEqual(code, want, (args, out, err[-5:]))
                self.assertTrue(check(out), (args, out))
                self.assertNotIn(NO_DISPLAY, err, args)
            self.assertEqual(home.records(), [], "a one-shot started a server")

    def test_quit_stops_a_copy_running_on_its_own_display(self):
        with vytest.FakeServerHome({"default": SERVE}) as home:
            tray = home.start()
            try:
                self.assertIsNotNone(tray.wait_stdout(lambda l: l == CONNECTED, timeout=60), tray.err_lines)
                code, out, err = run_without_display(home, "--quit")
                self.assertEqual((code, out), (0, ["stopped"]), err[-5:])
                self.assertEqual(tray.proc.wait(timeout=30), 0)
            finally:
                tray.stop()

    def test_a_start_that_needs_its_windows_says_so_and_ends_with_one(self):
        with vytest.FakeServerHome({"default": SERVE}) as home:
            code, out, err = run_without_display(home)
            self.assertEqual(code, 1, err[-5:])
            self.assertEqual([line for line in err if line.startswith("[tray]")], [NO_DISPLAY])
            self.assertEqual(home.records(), [], "a server was started without windows")


if __name__ == "__main__":
    unittest.main()
