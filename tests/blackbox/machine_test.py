"""The test support of the simulated machine: pictures written, presented and read back through the
machine file and its framebuffer files, and a real VymoraServer writing what it observed into the
machine that vytest gave it. Runs in a private network namespace."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vytest  # noqa: E402

vytest.enter_private_network()  # the server binds its fixed trace port


class MachineSupportTest(unittest.TestCase):
    def setUp(self):
        self.machine = vytest.Machine({"windowsBuild": 22631})
        self.addCleanup(self.machine.close)

    def test_a_presented_picture_is_read_back_byte_for_byte(self):
        first = vytest.pattern_picture(64, 32, seed=1)
        self.machine.set_monitors([vytest.monitor("\\\\.\\DISPLAY1", 0, 0, 64, 32, primary=True),
                                   vytest.monitor("\\\\.\\DISPLAY2", 64, 0, 16, 8, format=vytest.FORMAT_HALF)],
                                  [first])
        self.assertEqual(self.machine.read_framebuffer(0), first)
        second = vytest.pattern_picture(64, 32, seed=2)
        self.assertNotEqual(second, first)
        self.assertEqual(self.machine.present(0, second, dirty=[[0, 0, 8, 8], [10, 12, 20, 30]],
                                              moves=[[0, 0, 32, 0, 40, 8]]), 1)
        self.assertEqual(self.machine.read_framebuffer(0), second)
        half = vytest.pattern_picture(16, 8, pixel_format=vytest.FORMAT_HALF)
        self.assertEqual(len(half), 16 * 8 * 8)
        self.assertEqual(self.machine.present(1, half), 1)
        self.assertEqual(self.machine.present(0, first), 2)
        monitors = self.machine.read()["monitors"]
        self.assertEqual(monitors[0]["presents"][0]["dirty"], [[0, 0, 8, 8], [10, 12, 20, 30]])
        self.assertEqual(monitors[0]["presents"][0]["moves"], [[0, 0, 32, 0, 40, 8]])
        self.assertEqual(monitors[0]["presents"][1]["dirty"], [[0, 0, 64, 32]])
        self.assertEqual(monitors[1]["presents"][0]["dirty"], [[0, 0, 16, 8]])
        self.assertEqual(self.machine.read_framebuffer(1), half)
        self.assertEqual(self.machine.read()["windowsBuild"], 22631)

    def test_old_presents_are_dropped_and_sequence_numbers_go_on(self):
        picture = vytest.pattern_picture(4, 4)
        self.machine.set_monitors([vytest.monitor("\\\\.\\DISPLAY1", 0, 0, 4, 4)])
        for _ in range(vytest.KEEP_PRESENTS + 3):
            last = self.machine.present(0, picture)
        presents = self.machine.read()["monitors"][0]["presents"]
        self.assertEqual(len(presents), vytest.KEEP_PRESENTS)
        self.assertEqual(presents[-1]["sequence"], last)
        self.assertEqual(last, vytest.KEEP_PRESENTS + 3)

    def test_a_running_server_writes_what_it_observed_into_its_machine(self):
        self.machine.edit(lambda m: m.__setitem__("countCalls", ["RegGetValueW"]))
        self.machine.set_fault("GetCursorPos", lastError=5)
        server = self.machine.start_server("-T", "-p", str(vytest.free_port()))
        self.addCleanup(server.stop)
        observed = self.machine.wait_observed(lambda o: o.get("calls", {}).get("RegGetValueW", 0) > 0, 30)
        self.assertGreater(observed.get("calls", {}).get("RegGetValueW", 0), 0)
        self.assertEqual(self.machine.read()["faults"], {"GetCursorPos": {"lastError": 5}})
        self.assertEqual(server.stop(), 0)


if __name__ == "__main__":
    unittest.main()
