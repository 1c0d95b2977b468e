"""--quit end to end: the tray runs the real server on a simulated machine with its default arguments
(the own client protocol and the USB cable, here on the simulated bus) and the test pattern added
after --engine, a client of the own protocol is connected, and a second start with --quit stops both
through "STOP": the server's own "done!" is echoed by the tray, both end with 0, and the client
reports "stopped". The beacon and the fixed ports mean the file runs in a private network namespace.
That the tray stops it with "STOP" and not a signal is shown with the fake server beside the tray
(tray_guard_test.py)."""
import unittest

import vytest

vytest.enter_private_network()


class QuitWithRealServerTest(unittest.TestCase):
    def test_quit_stops_the_tray_and_its_connected_server(self):
        with vytest.TrayHome() as home:
            home.edit_machine(lambda m: m.update({"registry": {}}))
            tray = home.start("--engine", "-T", "800x600", env={"WINSHIM_USB": "sim"})
            try:
                self.assertIsNotNone(tray.wait_stdout(lambda l: l.startswith("[host] IPC send: STARTED"),
                                                      timeout=60), (tray.out_lines, tray.err_lines))
                client = vytest.RfbClient(5901, encodings=[vytest.RAW], own=True)
                try:
                    client.request()
                    self.assertTrue(client.read_update(), "a FramebufferUpdate with rectangles")
                    code, out, _ = home.run("--quit")
                    self.assertEqual((code, out.decode().splitlines()), (0, ["stopped"]))
                finally:
                    client.close()
                self.assertEqual(tray.proc.wait(timeout=60), 0)
                tray.drain(0)
                # The server's own lines, echoed by the tray, in the order of its orderly stop.
                order = ["[tray] quit requested", "shutting down...", "done!", "[host] stopped[0] exited"]
                self.assertEqual([l for l in tray.out_lines if l in order], order)
                self.assertIn("[usb] listening for USB accessory connections", tray.out_lines)
            finally:
                tray.stop()


if __name__ == "__main__":
    unittest.main()
