"""--quit end to end: the tray runs the real server on a simulated machine, a real RFB client is
connected, and a second start with --quit stops both through "STOP": the server's own "done!" is
echoed by the tray, both end with 0, and the client reports "stopped". The server binds its fixed
ports, so the file runs in a private network namespace. That the tray stops it with "STOP" and not a
signal is shown with the fake server beside the tray (tray_guard_test.py). The default list asks for --usb, which this
server cannot run yet: the run uses compatibility mode, with the test pattern added after --engine."""
import struct
import unittest

import vytest

vytest.enter_private_network()


class QuitWithRealServerTest(unittest.TestCase):
    def test_quit_stops_the_tray_and_its_connected_server(self):
        with vytest.TrayHome() as home:
            home.edit_machine(lambda m: m.update({"registry": {}}))
            tray = home.start("--set", "server/compatibilityMode=true", "--engine", "-T", "800x600")
            try:
                self.assertIsNotNone(tray.wait_stdout(lambda l: l.startswith("[host] IPC send: STARTED"),
                                                      timeout=60), (tray.out_lines, tray.err_lines))
                sock = vytest.connect(5901, timeout=30.0)
                with sock:
                    self.assertEqual(vytest.rfb_handshake(sock), (800, 600))
                    sock.sendall(struct.pack(">BxHi", 2, 1, 0))  # SetEncodings: Raw
                    sock.sendall(struct.pack(">BBHHHH", 3, 0, 0, 0, 800, 600))
                    self.assertEqual(vytest.recv_exact(sock, 1), b"\x00", "a FramebufferUpdate")
                    code, out, _ = home.run("--quit")
                    self.assertEqual((code, out.decode().splitlines()), (0, ["stopped"]))
                self.assertEqual(tray.proc.wait(timeout=60), 0)
                tray.drain(0)
                # The server's own lines, echoed by the tray, in the order of its orderly stop.
                order = ["[tray] quit requested", "shutting down...", "done!", "[host] stopped[0] exited"]
                self.assertEqual([l for l in tray.out_lines if l in order], order)
            finally:
                tray.stop()


if __name__ == "__main__":
    unittest.main()
