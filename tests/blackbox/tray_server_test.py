"""The tray and the real server end to end: the tray starts VymoraServer from its own folder with its
default arguments (the own client protocol and the USB cable, here on the simulated bus) and the test
pattern added after --engine; the server's "STARTED" crosses the real local socket, a client of the
own protocol connects to port 5901 and gets updates, the tray counts the client, and SIGTERM to the
tray ends both with 0. The beacon and the fixed ports mean the file runs in a private network
namespace."""
import signal
import unittest

import vytest

vytest.enter_private_network()


class TrayAndServerTest(unittest.TestCase):
    def test_the_tray_runs_the_server_and_follows_its_client(self):
        with vytest.TrayHome() as home:
            tray = home.start("--engine", "-T", "800x600", env={"WINSHIM_USB": "sim"})
            try:
                self.assertIsNotNone(tray.wait_stdout(lambda l: l == "[tray] started server", timeout=60),
                                     (tray.out_lines, tray.err_lines))
                self.assertIsNotNone(tray.wait_stdout(lambda l: l.startswith("[host] IPC send: STARTED"),
                                                      timeout=60), (tray.out_lines, tray.err_lines))
                client = vytest.RfbClient(5901, encodings=[vytest.RAW], own=True)
                try:
                    client.request()
                    self.assertTrue(client.read_update(), "a FramebufferUpdate with rectangles")
                    self.assertIsNotNone(tray.wait_stdout(lambda l: l == "[Tray] setClients: 0 -> 1", timeout=30),
                                         tray.out_lines)
                finally:
                    client.close()
                tray.proc.send_signal(signal.SIGTERM)
                self.assertEqual(tray.proc.wait(timeout=60), 0)
                tray.drain(0)
                self.assertIn("[tray] shutting down...", tray.out_lines)
                self.assertIn("[host] stopped[0] exited", tray.out_lines)
                self.assertIn("[usb] listening for USB accessory connections", tray.out_lines)
            finally:
                tray.stop()


if __name__ == "__main__":
    unittest.main()
