"""The real VymoraServer capturing the simulated desktop while its display configuration changes: on a
machine with two side-by-side monitors, another program makes the second one the primary display,
and the server restarts its capture there; a Raw client's picture is compared byte for byte with that
monitor's framebuffer file. The server binds its fixed trace port, so the file runs in a private
network namespace."""
import time
import unittest

import vytest

vytest.enter_private_network()

WIDTH, HEIGHT = 320, 240


class PrimaryChangeTest(unittest.TestCase):
    def test_a_new_primary_display_is_what_the_client_sees(self):
        machine = vytest.Machine({})
        self.addCleanup(machine.close)
        first = bytes(vytest.noise_picture(WIDTH, HEIGHT, seed=11))
        second = bytes(vytest.noise_picture(WIDTH, HEIGHT, seed=12))
        machine.set_monitors([vytest.external_monitor(1, 0, 0, WIDTH, HEIGHT, primary=True),
                              vytest.external_monitor(2, WIDTH, 0, WIDTH, HEIGHT)], [first, second])
        port = vytest.free_port()
        server = machine.start_server("-p", str(port))
        self.addCleanup(server.stop)
        self.assertIsNotNone(server.wait_stdout(lambda line: "started server" in line, 30), server.err_lines)
        client = vytest.RfbClient(port, encodings=[vytest.RAW], framebuffer=True, timeout=15)
        self.addCleanup(client.close)
        client.request()
        client.read_update()
        self.assertEqual(client.fb, first)

        machine.make_primary(1)
        restarted = server.wait_stdout(lambda line: line.startswith("capture restarted: "), 30)
        self.assertEqual(restarted, "capture restarted: %dx%d" % (WIDTH, HEIGHT), server.out_lines)
        deadline = time.monotonic() + 10
        while client.fb != second and time.monotonic() < deadline:
            client.request(True)
            client.read_update()
        self.assertEqual(client.fb, second)


if __name__ == "__main__":
    unittest.main()
