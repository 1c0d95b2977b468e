"""Runs the beacon's own tests (tests/host/beacon_test.cpp) inside a private network namespace with a
veth pair, under the host name studio-pc.local, so that its broadcasts never leave this test."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vytest  # noqa: E402

vytest.enter_private_network(veth_address="10.99.0.2/24")


class BeaconTest(unittest.TestCase):
    def test_beacon_cases(self):
        binary = os.path.join(os.environ["VYMORA_BUILD_DIR"], "tests", "test_host_beacon_test")
        script = 'hostname studio-pc.local && exec "$0"'
        result = subprocess.run(["unshare", "--uts", "--", "sh", "-c", script, binary], capture_output=True,
                                text=True, timeout=120)
        sys.stdout.write(result.stdout)
        sys.stderr.write(result.stderr)
        self.assertEqual(result.returncode, 0)
        self.assertNotIn("SKIPPED", result.stdout)
        self.assertIn("[  PASSED  ] 3 tests", result.stdout)


if __name__ == "__main__":
    unittest.main()
