"""Client sessions over 127.0.0.1 against the session test server: the handshake in both dialects,
ServerInit, the setup wait, message framing and the handlers, and the Server's session signals."""
import os
import socket
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vytest  # noqa: E402

vytest.enter_private_network()

RAW = vytest.RAW
NATIVE_FORMAT = bytes([32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0])
RGB555_FORMAT = bytes([16, 15, 0, 1, 0, 31, 0, 31, 0, 31, 10, 5, 0, 0, 0, 0])
RGB222_FORMAT = bytes([8, 6, 0, 1, 0, 3, 0, 3, 0, 3, 4, 2, 0, 0, 0, 0])
PATTERN_SIZE = (800, 600)


def tool_path():
    return os.path.join(os.environ["VYMORA_BUILD_DIR"], "tests", "tools", "vy_session_server")


class SessionServer:
    def __init__(self, *options, port=None, stdin=subprocess.DEVNULL):
        self.port = port or vytest.free_port()
        self.prog = vytest.Program([tool_path(), "--port", str(self.port)] + list(options), stdin=stdin)
        self.own = "-z" in options
        self.e = "<" if self.own else ">"

    def started(self):
        return self.prog.wait_stdout(lambda l: "started server" in l) is not None

    def saw(self, text, timeout=10.0):
        """Like out(), but also finds a line that an earlier wait went past."""
        return any(text in l for l in self.prog.out_lines) or self.out(text, timeout) is not None

    def out(self, text, timeout=10.0):
        return self.prog.wait_stdout(lambda l: text in l, timeout)

    def err(self, text, timeout=10.0):
        return self.prog.wait_stderr(lambda l: text in l, timeout)

    def command(self, line):
        """Plays a tray command and waits until the server has acted on it."""
        self.prog.proc.stdin.write(line.encode() + b"\n")
        self.prog.proc.stdin.flush()
        assert self.out("[tool] broadcast " + line)

    def stop(self):
        return self.prog.stop()


def server_init(width, height, fmt, own):
    e = "<" if own else ">"
    return struct.pack(e + "HH", width, height) + fmt + struct.pack(e + "I", 6) + b"Vymora"


def expect_closed(test, sock, timeout=10.0):
    """The server ends the connection; updates it sent before that are read and dropped."""
    sock.settimeout(timeout)
    try:
        while sock.recv(1 << 20):
            pass
    except ConnectionResetError:
        pass
    except socket.timeout:
        test.fail("the server kept the connection open")


class HandshakeTest(unittest.TestCase):
    """The bytes of every handshake variant, in both dialects."""

    def run_variant(self, own, version, security_bytes, result_bytes):
        server = SessionServer(*(["-z"] if own else []))
        try:
            self.assertTrue(server.started())
            with vytest.connect(server.port) as sock:
                self.assertEqual(vytest.recv_exact(sock, 12), b"RFB 003.008\n")
                sock.sendall(version)
                self.assertEqual(vytest.recv_exact(sock, len(security_bytes)), security_bytes)
                if security_bytes == b"\x01\x01":
                    sock.sendall(b"\x01")  # choose None (RFB 3.3 has no choice)
                sock.sendall(b"\x01")  # ClientInit, shared
                expected = result_bytes + server_init(*PATTERN_SIZE, NATIVE_FORMAT, own)
                self.assertEqual(vytest.recv_exact(sock, len(expected)), expected)
            self.assertIsNotNone(server.out("sent server init"))
        finally:
            server.stop()

    def test_versions_and_dialects(self):
        cases = [
            # own, client version, security offer, SecurityResult
            (False, b"RFB 003.003\n", b"\x00\x00\x00\x01", b""),
            (False, b"RFB 003.007\n", b"\x01\x01", b""),
            (False, b"RFB 003.008\n", b"\x01\x01", b"\x00\x00\x00\x00"),
            (False, b"hello there!", b"\x01\x01", b"\x00\x00\x00\x00"),
            (True, b"RFB 003.003\n", b"\x01\x00\x00\x00", b""),
            (True, b"RFB 003.007\n", b"\x01\x01", b"\x00\x00\x00\x00"),
            (True, b"RFB 003.008\n", b"\x01\x01", b"\x00\x00\x00\x00"),
        ]
        for own, version, offer, result in cases:
            with self.subTest(own=own, version=version):
                self.run_variant(own, version, offer, result)

    def test_legacy_client_is_logged(self):
        server = SessionServer()
        try:
            self.assertTrue(server.started())
            with vytest.connect(server.port) as sock:
                vytest.rfb_security(sock, b"RFB 003.003\n")
                self.assertIsNotNone(server.out("parsed version: 3.3 (legacy)"))
                self.assertIsNotNone(server.out("offering (legacy): None"))
        finally:
            server.stop()

    def test_unsupported_security_type(self):
        reason = b"unsupported security type"
        cases = [
            (False, b"RFB 003.008\n", b"\x00\x00\x00\x01" + struct.pack(">I", len(reason)) + reason),
            (False, b"RFB 003.007\n", b""),
            (True, b"RFB 003.008\n", b"\x01\x00\x00\x00"),
        ]
        for own, version, answer in cases:
            with self.subTest(own=own, version=version):
                server = SessionServer(*(["-z"] if own else []))
                try:
                    self.assertTrue(server.started())
                    with vytest.connect(server.port) as sock:
                        vytest.recv_exact(sock, 12)
                        sock.sendall(version)
                        vytest.recv_exact(sock, 2)
                        sock.sendall(b"\x02")
                        self.assertEqual(vytest.recv_exact(sock, len(answer)), answer)
                        expect_closed(self, sock)
                    self.assertIsNotNone(server.err("unsupported security type (auth plugin unavailable)"))
                    self.assertIsNotNone(server.out("client disconnected"))
                finally:
                    server.stop()

    def test_forced_formats_are_advertised(self):
        """A client that keeps the advertised format (no SetPixelFormat) receives its pixels in it."""
        for option, fmt, line in [("-Q", RGB555_FORMAT, "advertising 15-bit color in 16bpp (-Q flag)"),
                                  ("-Q!", RGB222_FORMAT, "advertising 6-bit color in 8bpp (-Q ! flag)"),
                                  ("-Q@", RGB222_FORMAT, "with Bayer dithering in 8bpp (-Q @ flag)")]:
            with self.subTest(option=option):
                server = SessionServer(option)
                try:
                    self.assertTrue(server.started())
                    with vytest.connect(server.port) as sock:
                        vytest.rfb_security(sock)
                        vytest.recv_exact(sock, 4)
                        sock.sendall(b"\x01")
                        expected = server_init(*PATTERN_SIZE, fmt, False)
                        self.assertEqual(vytest.recv_exact(sock, len(expected)), expected)
                        sock.sendall(struct.pack(">BBHi", 2, 0, 1, RAW) + struct.pack(">BBHHHH", 3, 0, 0, 0, 800, 600))
                        self.check_pure_colours(read_raw_update(sock, fmt[0] // 8), fmt)
                    self.assertIsNotNone(server.out(line))
                finally:
                    server.stop()

    def test_forced_format_overrides_set_pixel_format(self):
        """Under -Q a request of another pixel size gets the forced format; one of the forced size stays."""
        rgb565 = bytes([16, 16, 0, 1, 0, 31, 0, 63, 0, 31, 11, 5, 0, 0, 0, 0])
        bgr233 = bytes([8, 8, 0, 1, 0, 7, 0, 7, 0, 3, 0, 3, 6, 0, 0, 0])
        cases = [
            ("-Q", NATIVE_FORMAT, RGB555_FORMAT, "overriding to 15-bit color in 16bpp (-Q flag)"),
            ("-Q", rgb565, rgb565, "overriding to 15-bit color in 16bpp (-Q flag)"),
            ("-Q!", NATIVE_FORMAT, RGB222_FORMAT, "overriding to 8bpp (-Q ! flag)"),
            ("-Q@", rgb565, RGB222_FORMAT, "overriding to 8bpp with Bayer dithering (-Q @ flag)"),
            ("-Q!", bgr233, bgr233, "pixel format accepted!"),
        ]
        for option, asked, fmt, line in cases:
            with self.subTest(option=option, asked=asked):
                server = SessionServer(option)
                try:
                    self.assertTrue(server.started())
                    client = session_client(server, setup=False)
                    client.send(client.pixel_format_message(asked) + client.encodings_message([RAW]) +
                                client.request_message())
                    self.check_pure_colours(read_raw_update(client.sock, fmt[0] // 8), fmt)
                    self.assertTrue(server.saw(line))
                    client.close()
                finally:
                    server.stop()

    def check_pure_colours(self, pixels, fmt):
        """Pixels of the pattern whose channels are all 0 or 255 convert exactly, dithered or not."""
        bpp = fmt[0] // 8
        maxima, shifts = (fmt[5], fmt[7], fmt[9]), fmt[10:13]
        checked = 0
        for y in range(0, PATTERN_SIZE[1], 5):
            for x in range(0, PATTERN_SIZE[0], 3):
                colour = vytest.pattern_pixel(x, y, PATTERN_SIZE[0], PATTERN_SIZE[1], 0)
                if (x, y) not in pixels or any(c not in (0, 255) for c in colour):
                    continue
                value = sum(m << s for c, m, s in zip(colour, maxima, shifts) if c == 255)
                self.assertEqual(pixels[(x, y)], value.to_bytes(bpp, "little"), (x, y, colour))
                checked += 1
        self.assertGreater(checked, 1000)


def read_raw_update(sock, bpp, e=">"):
    """One FramebufferUpdate of Raw rectangles, as a map from (x, y) to the pixel's bytes."""
    kind, count = struct.unpack(e + "BxH", vytest.recv_exact(sock, 4))
    assert kind == 0, kind
    pixels = {}
    for _ in range(count):
        x0, y0, w, h, enc = struct.unpack(e + "HHHHi", vytest.recv_exact(sock, 12))
        assert enc == RAW, enc
        body = vytest.recv_exact(sock, w * h * bpp)
        for row in range(h):
            for col in range(w):
                at = (row * w + col) * bpp
                pixels[(x0 + col, y0 + row)] = body[at:at + bpp]
    return pixels


def session_client(server, setup=True):
    """A client of the session test server; with setup, past its SetEncodings and first request."""
    client = vytest.RfbClient(server.port, own=server.own)
    if setup:
        client.send(client.encodings_message([RAW]) + client.request_message())
        assert server.out("client setup complete, starting frame loop")
    return client


class MessageTest(unittest.TestCase):
    """Framing and handlers of the client messages once a session runs."""

    def run_messages(self, options, steps):
        server = SessionServer(*options)
        try:
            self.assertTrue(server.started())
            client = session_client(server)
            for data, stream, text in steps:
                client.send(data(client) if callable(data) else data)
                if stream == "saw":  # a line of the main thread, which may come before the session's
                    self.assertTrue(server.saw(text), "no line containing %r" % text)
                    continue
                wait = server.out if stream == "out" else server.err
                self.assertIsNotNone(wait(text), "no line containing %r" % text)
            client.close()
        finally:
            server.stop()

    def test_handlers_in_both_dialects(self):
        gray = bytes([8, 8, 0, 1, 0, 255, 0, 0, 0, 0, 200, 0, 0, 0, 0, 0])
        rgb565 = bytes([16, 16, 0, 1, 0, 31, 0, 63, 0, 31, 11, 5, 0, 0, 0, 0])
        bad_shift = bytes([16, 16, 0, 1, 0, 31, 0, 63, 0, 31, 12, 5, 0, 0, 0, 0])
        bpp24 = bytes([24, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0])
        red_only16 = bytes([16, 5, 0, 1, 0, 31, 0, 0, 0, 0, 11, 200, 200, 0, 0, 0])
        bpp12 = bytes([12, 12, 0, 1, 0, 15, 0, 15, 0, 15, 8, 4, 0, 0, 0, 0])
        palette = bytes([8, 8, 0, 0, 0, 7, 0, 7, 0, 3, 5, 2, 0, 0, 0, 0])
        steps = [
            (lambda c: c.pixel_format_message(rgb565), "out", "    pixel format accepted!"),
            (lambda c: c.pixel_format_message(NATIVE_FORMAT), "out", "pixel format accepted, no conversion needed!"),
            (lambda c: c.pixel_format_message(gray), "out", "grayscale mode detected, red channel only"),
            (lambda c: c.pixel_format_message(bpp12), "out", "    unsupported format"),
            (lambda c: c.pixel_format_message(bad_shift), "out", "channel shifts do not fit 16 bits per pixel"),
            # Formats whose shifts are never used stay accepted: 24 bpp, and channels with maximum 0.
            (lambda c: c.pixel_format_message(bpp24) + c.pixel_format_message(red_only16), "out",
             "pixel format accepted!"),
            (b"", "out", "pixel format accepted!"),
            (lambda c: c.pixel_format_message(palette), "out", "palette-based (indexed color) formats not supported"),
            (lambda c: c.encodings_message([24, 5, -26, -223, -222]), "out", "jpg quality: 73% (level 6)"),
            (b"", "out", "client encodings: 21 5 -26 -223 -222 "),
            (b"", "out", "client supports DesktopConfiguration (-222)"),
            # FixColourMapEntries is read whole and ignored; a stray byte 7 is skipped.
            (lambda c: struct.pack(c.e + "BBHH", 1, 0, 0, 2) + b"\x00" * 12 + b"\x07" + bytes([252, 1]),
             "out", "[tool] orientation 1"),
            (bytes([253, 42]), "out", "[tool] backlight 42"),
            (bytes([254, 17]), "out", "[tool] warmth 17"),
            (bytes([252, 0]), "out", "client orientation: landscape"),
            (lambda c: struct.pack(c.e + "BBxxI", 4, 1, 0x61) + struct.pack(c.e + "BBxxI", 4, 0, 0x61) +
             struct.pack(c.e + "BBHH", 5, 1, 10, 20) + bytes([251, 29]), "out",
             "client reported invalid refresh rate: 29Hz, ignoring"),
            (bytes([251, 120]), "out",
             "client panel 120Hz -> video 60.0024Hz (16.666ms, one frame every 2 refreshes) - network ceiling"),
            (b"", "saw", "pointer clock: 120Hz (8ms)"),
            (bytes([251, 60]), "out", "client panel 60Hz -> video 60.0024Hz (16.666ms, one frame every 1 refresh)"),
            (b"", "saw", "pointer clock: 60Hz (16ms)"),
            (lambda c: c.cut_text_message("héllo"), "out", "[tool] copied héllo"),
            (lambda c: c.cut_text_message("héllo") + c.cut_text_message(b"VymoraClientBEAMstats") +
             c.cut_text_message(b"next"), "out", "[tool] beam stats|SERVER v26.8.14"),
            (b"", "out", "[tool] copied next"),
        ]
        for options in ([], ["-z"]):
            with self.subTest(options=options):
                self.run_messages(options, steps)

    def test_copied_text_is_relayed_once(self):
        server = SessionServer()
        try:
            self.assertTrue(server.started())
            client = session_client(server)
            client.send(client.cut_text_message(b"same") + client.cut_text_message(b"same") + bytes([253, 1]))
            self.assertIsNotNone(server.out("[tool] backlight 1"))
            self.assertEqual(sum("[tool] copied same" in l for l in server.prog.out_lines), 1)
            client.close()
        finally:
            server.stop()

    def test_message_size_limit(self):
        server = SessionServer("-x")
        try:
            self.assertTrue(server.started())
            client = session_client(server)
            limit = 8 * 1024 * 1024
            payload = b"x" * (limit - 8)
            client.send(client.cut_text_message(payload) + bytes([253, 55]))
            self.assertIsNotNone(server.out("client backlight: 55%", 30))
            client.send(struct.pack(">BxxxI", 6, limit - 7))
            self.assertIsNotNone(server.err("oversized message (8388609 bytes), disconnecting"))
            expect_closed(self, client.sock)
            client.close()
        finally:
            server.stop()

    def test_setup_wait_times_out(self):
        server = SessionServer()
        try:
            self.assertTrue(server.started())
            client = session_client(server, setup=False)
            client.send(client.encodings_message([0]))
            self.assertIsNotNone(server.out("waiting for client setup..."))
            self.assertIsNotNone(server.err("timeout waiting for client setup", 20))
            expect_closed(self, client.sock)
            self.assertIsNotNone(server.out("client disconnected"))
            client.close()
        finally:
            server.stop()
        self.assertEqual(sum("client disconnected" in l for l in server.prog.out_lines), 1)


class ServerTest(unittest.TestCase):
    def test_two_sessions_and_their_signals(self):
        server = SessionServer()
        try:
            self.assertTrue(server.started())
            first = session_client(server)
            self.assertTrue(server.saw("[tool] connected 1"))
            second = session_client(server)
            self.assertTrue(server.saw("[tool] connected 2"))
            # Both sessions answer at once.
            first.send(bytes([253, 10]))
            second.send(bytes([253, 20]))
            # In either order.
            self.assertTrue(server.saw("[tool] backlight 10"))
            self.assertTrue(server.saw("[tool] backlight 20"))
            first.close()
            self.assertIsNotNone(server.out("[tool] disconnected 1"))
            second.close()
            self.assertIsNotNone(server.out("[tool] disconnected 0"))
        finally:
            server.stop()

    def test_second_server_on_the_same_port_fails(self):
        first = SessionServer()
        try:
            self.assertTrue(first.started())
            second = SessionServer(port=first.port)
            self.assertIsNotNone(second.err("cannot start listener: "))
            second.prog.drain(10)
            self.assertEqual(second.prog.proc.returncode, 1)
        finally:
            first.stop()


class BroadcastTest(unittest.TestCase):
    def test_backlight_and_warmth_reach_own_protocol_clients_only(self):
        # -C keeps the own dialect in request-response mode, so nothing but the broadcasts arrives.
        for options, broadcasts in ((["-z", "-C"], bytes([252, 40, 253, 7])), ([], b"")):
            with self.subTest(options=options):
                server = SessionServer(*options, stdin=subprocess.PIPE)
                try:
                    self.assertTrue(server.started())
                    client = session_client(server)
                    read_raw_update(client.sock, 4, client.e)  # the answer to the setup's request
                    server.command("backlight 40")
                    server.command("warmth 7")
                    # The session sends the broadcasts on its own thread, after the tool has said so: they
                    # are read before the next request, which the session may otherwise answer first.
                    self.assertEqual(vytest.recv_exact(client.sock, len(broadcasts)), broadcasts)
                    # A standard client gets neither: its next message is the update it asks for.
                    client.send(client.request_message(0, 0, 0, 1, 1))
                    self.assertEqual(vytest.recv_exact(client.sock, 1), b"\x00")
                    client.close()
                finally:
                    server.stop()


if __name__ == "__main__":
    unittest.main()
