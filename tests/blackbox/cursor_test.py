"""The crosshair cursor (-c 25 1) and the pointer position as a standard client receives them at the
end of its updates: CursorWithAlpha (-314), RichCursor (-239) in 32- and 16-bit formats, the pointer
position (-232) sent once while it does not move, and -b turning both off. The trace server binds
its fixed port, so the file runs in a private network namespace."""
import time
import unittest

import vytest

vytest.enter_private_network()

ALPHA, RICH, POINTER = vytest.CURSOR_WITH_ALPHA, vytest.RICH_CURSOR, vytest.POINTER_POS
RGB565 = bytes([16, 16, 0, 1, 0, 31, 0, 63, 0, 31, 11, 5, 0, 0, 0, 0])
SIDE = 27  # box 25 plus a pixel each side
BLACK, WHITE, CLEAR = 0xFF000000, 0xFFFFFFFF, 0


def crosshair_pixel(x, y):
    """The crosshair of box 25, border 1: a black plus one pixel thick inside a white edge."""
    dx, dy = abs(x - 13), abs(y - 13)
    in_cross = (dx <= 12 and dy <= 1) or (dx <= 1 and dy <= 12)
    if not in_cross:
        return CLEAR
    core = (dy == 0 and dx <= 11) or (dx == 0 and dy <= 11)
    return BLACK if core else WHITE


def expected_mask():
    rows = b""
    for y in range(SIDE):
        bits = [1 if crosshair_pixel(x, y) else 0 for x in range(SIDE)] + [0] * 5
        rows += bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, 32, 8))
    return rows


def update(client):
    """Requests and reads one FramebufferUpdate; returns its pseudo-rectangles as
    (encoding, x, y, w, h, body)."""
    client.request(True)
    return [(enc, x, y, w, h, body) for x, y, w, h, enc, body in client.read_update() if enc != vytest.RAW]


def collect(client, seconds):
    """Every pseudo-rectangle of the updates received over a few seconds."""
    found = []
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found += update(client)
    return found


class CrosshairCursor(unittest.TestCase):
    def run_server(self, *options):
        port = vytest.free_port()
        prog = vytest.Program([vytest.server_path(), "-T", "320x240", "-p", str(port), *options])
        self.addCleanup(prog.stop)
        self.assertIsNotNone(prog.wait_stdout(lambda l: "started server" in l, 60), prog.err_lines)
        return port

    def first(self, client, encoding):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            for rect in update(client):
                if rect[0] == encoding:
                    return rect
        self.fail("no rectangle %d arrived" % encoding)

    def test_alpha_shape_and_pointer_sent_once(self):
        client = vytest.RfbClient(self.run_server("-c", "25", "1"), [vytest.RAW, ALPHA, POINTER])
        self.addCleanup(client.close)
        seen = []
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and not {ALPHA, POINTER} <= {r[0] for r in seen}:
            seen += update(client)
        shapes = [r for r in seen if r[0] == ALPHA]
        self.assertEqual(len(shapes), 1, seen)
        enc, x, y, w, h, body = shapes[0]
        self.assertEqual((x, y, w, h), (13, 13, SIDE, SIDE))
        self.assertEqual(body[:4], b"\x00\x00\x00\x00")
        pixels = body[4:]
        for px, py in ((13, 13), (14, 14), (25, 13), (26, 13), (13, 1), (0, 0)):
            value = crosshair_pixel(px, py)
            rgba = bytes([(value >> 16) & 255, (value >> 8) & 255, value & 255, value >> 24])
            offset = (py * SIDE + px) * 4
            self.assertEqual(pixels[offset:offset + 4], rgba, (px, py))
        # The test pattern reports no source size, so the position is unknown: (-1, -1).
        self.assertEqual([(r[1], r[2]) for r in seen if r[0] == POINTER], [(65535, 65535)])
        self.assertEqual([r for r in collect(client, 1.0) if r[0] in (POINTER, ALPHA)], [], "unmoved: not resent")

    def test_a_client_joining_while_the_pointer_is_still_gets_its_position(self):
        """A viewer that draws the cursor itself needs the position: one that connects while another
        client is connected and the pointer rests gets it without waiting for the pointer to move."""
        port = self.run_server("-c", "25", "1")
        first = vytest.RfbClient(port, [vytest.RAW, ALPHA, POINTER])
        self.addCleanup(first.close)
        position = self.first(first, POINTER)[1:3]
        late = vytest.RfbClient(port, [vytest.RAW, ALPHA, POINTER])
        self.addCleanup(late.close)
        self.assertEqual(self.first(late, POINTER)[1:3], position)

    def test_rich_shape_in_32_and_16_bits(self):
        port = self.run_server("-c", "25", "1")
        for pixel_format, bpp in ((None, 4), (RGB565, 2)):
            with self.subTest(bpp=bpp):
                client = vytest.RfbClient(port, [vytest.RAW, RICH], pixel_format=pixel_format)
                try:
                    enc, x, y, w, h, body = self.first(client, RICH)
                finally:
                    client.close()
                self.assertEqual((x, y, w, h), (13, 13, SIDE, SIDE))
                self.assertEqual(body[SIDE * SIDE * bpp:], expected_mask())
                core = body[(13 * SIDE + 13) * bpp:(13 * SIDE + 14) * bpp]
                edge = body[(14 * SIDE + 14) * bpp:(14 * SIDE + 15) * bpp]
                # 32 bits: the native bytes B, G, R and the shape's alpha; 16 bits: RGB565.
                self.assertEqual(core, b"\x00\x00\x00\xff" if bpp == 4 else b"\x00\x00")
                self.assertEqual(edge, b"\xff\xff\xff\xff" if bpp == 4 else b"\xff\xff")

    def test_nothing_without_the_pipeline_or_a_cursor_client(self):
        # -b turns the poll off; without -b a client listing no cursor encoding leaves it idle.
        for options, encodings in ((["-b"], [vytest.RAW, ALPHA, RICH, POINTER]), ([], [vytest.RAW, POINTER])):
            with self.subTest(options=options):
                client = vytest.RfbClient(self.run_server("-c", "25", "1", *options), encodings)
                try:
                    self.assertEqual(collect(client, 1.0), [])
                finally:
                    client.close()


if __name__ == "__main__":
    unittest.main()
