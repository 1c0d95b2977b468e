"""The tray and the real server end to end: the tray starts VymoraServer from its own folder on the
test pattern, the server's "STARTED" crosses the real local socket, a real RFB client connects to
port 5901 and gets updates, the tray counts the client, and SIGTERM to the tray ends both with 0.
The server binds its fixed ports, so the file runs in a private network namespace. The default list
asks for --usb, which this server cannot run yet: the run uses compatibility mode (standard RFB over
TCP only), with the test pattern added after --engine."""
import signal
import struct
import unittest

import vytest

vytest.enter_private_network()


class TrayAndServerTest(unittest.TestCase):
    def test_the_tray_runs_the_server_and_follows_its_client(self):
        with vytest.TrayHome() as home:
            tray = home.start("--set", "server/compatibilityMode=true", "--engine", "-T", "800x600")
            try:
                self.assertIsNotNone(tray.wait_stdout(lambda l: l == "[tray] started server", timeout=60),
                                     (tray.out_lines, tray.err_lines))
                self.assertIsNotNone(tray.wait_stdout(lambda l: l.startswith("[host] IPC send: STARTED"),
                                                      timeout=60), (tray.out_lines, tray.err_lines))
                sock = vytest.connect(5901, timeout=30.0)
                with sock:
                    self.assertEqual(vytest.rfb_handshake(sock), (800, 600))
                    sock.sendall(struct.pack(">BxHi", 2, 1, 0))  # SetEncodings: Raw
                    sock.sendall(struct.pack(">BBHHHH", 3, 0, 0, 0, 800, 600))
                    self.assertEqual(vytest.recv_exact(sock, 1), b"\x00", "a FramebufferUpdate")
                    self.assertIsNotNone(tray.wait_stdout(lambda l: l == "[Tray] setClients: 0 -> 1", timeout=30),
                                         tray.out_lines)
                tray.proc.send_signal(signal.SIGTERM)
                self.assertEqual(tray.proc.wait(timeout=60), 0)
                tray.drain(0)
                self.assertIn("[tray] shutting down...", tray.out_lines)
                self.assertIn("[host] stopped[0] exited", tray.out_lines)
            finally:
                tray.stop()


if __name__ == "__main__":
    unittest.main()
