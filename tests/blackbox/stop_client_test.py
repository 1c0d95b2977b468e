"""The stop client (`VymoraServer --stop`) run as a real process against a simulated machine of the
test's own."""
import json
import os
import subprocess
import tempfile
import unittest

import vytest


class StopClientTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.machine = os.path.join(self.folder.name, "machine.json")
        with open(self.machine, "w") as f:
            json.dump({"sessionId": 1}, f)

    def tearDown(self):
        self.folder.cleanup()

    def run_stop(self):
        env = dict(os.environ, WINSHIM_MACHINE=self.machine, TMPDIR=self.folder.name)
        return subprocess.run([vytest.server_path(), "--stop"], stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, env=env, timeout=60)

    def test_with_no_server_running(self):
        done = self.run_stop()
        self.assertEqual(done.stdout.splitlines(), ["no server was running"])
        self.assertEqual(done.returncode, 0)
        self.assertEqual(done.stderr, "")


if __name__ == "__main__":
    unittest.main()
