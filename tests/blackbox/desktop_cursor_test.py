"""The PC's cursor on a Desktop Duplication capture: the real VymoraServer on a simulated machine whose
cursor table holds the shapes, and real RFB clients on 127.0.0.1. A client listing CursorWithAlpha or
RichCursor gets the shape, mask and hotspot, and the transparent shape while the cursor is hidden;
translucent pixels arrive premultiplied once; a client that connects, or lists the encoding, after the
shape went out still gets it; with -i the cursor is laid over the picture and a move sends exactly its
old and new rectangles; with -c -b the crosshair goes into the picture and a move sends both of its
boxes. The server binds its fixed trace port, so the file runs in a private network namespace."""
import struct
import time
import unittest

import vytest

vytest.enter_private_network()

PRIMARY = "\\\\.\\DISPLAY1"
WIDTH, HEIGHT = 320, 240
ALPHA, RICH = vytest.CURSOR_WITH_ALPHA, vytest.RICH_CURSOR
SIDE = 12
HOT = (3, 5)
ORANGE = bytes([0x10, 0x80, 0xF0, 0xFF])  # B, G, R, A
CLEAR = bytes(4)


def arrow():
    """A 12 x 12 shape, opaque orange on and below the diagonal, fully transparent above it."""
    return b"".join(ORANGE if x <= y else CLEAR for y in range(SIDE) for x in range(SIDE))


# A 4 x 2 shape with straight alpha: opaque, half (128) and quarter (64) translucent, and clear pixels.
TRANSLUCENT = [(0x10, 0x80, 0xF0, 0xFF), (50, 100, 200, 128), (200, 100, 50, 64), (0, 0, 0, 0),
               (200, 100, 50, 128), (50, 100, 200, 64), (255, 255, 255, 255), (90, 60, 30, 0)]


def premultiplied_once(pixel):
    """A straight B, G, R, A pixel as a CursorWithAlpha client receives it: R, G, B, A premultiplied."""
    b, g, r, a = pixel
    return [(r * a + 127) // 255, (g * a + 127) // 255, (b * a + 127) // 255, a]


def arrow_mask():
    rows = b""
    for y in range(SIDE):
        bits = "".join("1" if x <= y else "0" for x in range(SIDE)) + "0000"
        rows += bytes(int(bits[i:i + 8], 2) for i in range(0, 16, 8))
    return rows


def with_arrow(picture, x, y):
    """picture with the arrow's hotspot at (x, y): no blending is needed, each pixel is all or nothing."""
    out = bytearray(picture)
    for dy in range(SIDE):
        for dx in range(dy + 1):
            px, py = x - HOT[0] + dx, y - HOT[1] + dy
            if 0 <= px < WIDTH and 0 <= py < HEIGHT:
                out[(py * WIDTH + px) * 4:(py * WIDTH + px) * 4 + 4] = ORANGE
    return bytes(out)


def crosshair(size, border):
    """The crosshair as the server draws it: (side, centre, {(dx, dy): B, G, R, A}) with a black core
    inside a white edge."""
    side, arm, half = size + 2, size // 2, max(1, border)
    centre = side // 2

    def inside(dx, dy):
        return (abs(dx) <= arm and abs(dy) <= half) or (abs(dx) <= half and abs(dy) <= arm)

    pixels = {}
    for dy in range(-arm, arm + 1):
        for dx in range(-arm, arm + 1):
            if not inside(dx, dy):
                continue
            core = all(inside(dx + a, dy + b) for a, b in ((-1, 0), (1, 0), (0, -1), (0, 1)))
            corner = abs(dx) == half and abs(dy) == half
            pixels[(dx, dy)] = b"\x00\x00\x00\xff" if core and not corner else b"\xff\xff\xff\xff"
    return side, centre, pixels


def with_crosshair(picture, x, y):
    out = bytearray(picture)
    for (dx, dy), pixel in crosshair(9, 1)[2].items():
        px, py = x + dx, y + dy
        if 0 <= px < WIDTH and 0 <= py < HEIGHT:
            out[(py * WIDTH + px) * 4:(py * WIDTH + px) * 4 + 4] = pixel
    return bytes(out)


def clipped(x, y, w, h):
    left, top, right, bottom = max(x, 0), max(y, 0), min(x + w, WIDTH), min(y + h, HEIGHT)
    return (left, top, right - left, bottom - top)


class DesktopCursor(unittest.TestCase):
    def start(self, *options):
        self.picture = vytest.noise_picture(WIDTH, HEIGHT, seed=5)
        run = vytest.CaptureRun(self, [vytest.monitor(PRIMARY, 0, 0, WIDTH, HEIGHT, primary=True)], [self.picture],
                                *options)
        run.machine.set_cursor(7, SIDE, SIDE, HOT, colour=arrow(), resourceId=32512, module="user32.dll",
                               resource="arrow")
        return run

    def cursor_rect(self, client, encoding, accept=lambda rect: True):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            client.request(True)
            for x, y, w, h, enc, body in client.read_update():
                if enc == encoding and accept((x, y, w, h, body)):
                    return x, y, w, h, body
        self.fail("no cursor rectangle %d arrived" % encoding)

    def test_cursor_clients_get_the_shape_and_the_transparent_shape_when_hidden(self):
        run = self.start()
        # Both clients are known to the server (each has had an update) before the cursor changes.
        alpha = vytest.RfbClient(run.port, [vytest.RAW, ALPHA])
        self.addCleanup(alpha.close)
        rich = vytest.RfbClient(run.port, [vytest.RAW, RICH])
        self.addCleanup(rich.close)
        for client in (alpha, rich):
            client.request()
            client.read_update()
        run.machine.set_pointer(100, 80, cursor=7)
        x, y, w, h, body = self.cursor_rect(alpha, ALPHA, lambda r: r[2] == SIDE)
        self.assertEqual((x, y, w, h), (HOT[0], HOT[1], SIDE, SIDE))
        self.assertEqual(struct.unpack(">i", body[:4])[0], 0)
        pixels = body[4:]
        for px, py in ((0, 0), (0, 11), (11, 11), (5, 4), (4, 5)):
            expected = b"\xf0\x80\x10\xff" if px <= py else CLEAR
            self.assertEqual(pixels[(py * SIDE + px) * 4:(py * SIDE + px) * 4 + 4], expected, (px, py))
        x, y, w, h, body = self.cursor_rect(rich, RICH, lambda r: r[2] == SIDE)
        self.assertEqual((x, y, w, h), (HOT[0], HOT[1], SIDE, SIDE))
        self.assertEqual(body[SIDE * SIDE * 4:], arrow_mask())
        run.machine.set_pointer(100, 80, visible=False)
        x, y, w, h, body = self.cursor_rect(alpha, ALPHA)
        self.assertEqual((x, y, w, h), (0, 0, 1, 1))
        self.assertEqual(body, bytes(8))
        x, y, w, h, body = self.cursor_rect(rich, RICH)
        self.assertEqual((x, y, w, h, body[4:]), (0, 0, 1, 1, b"\x00"))

    def test_translucent_pixels_are_premultiplied_once_and_masked_by_their_alpha(self):
        run = self.start()
        run.machine.set_cursor(9, 4, 2, (1, 1), colour=b"".join(bytes(p) for p in TRANSLUCENT))
        alpha = vytest.RfbClient(run.port, [vytest.RAW, ALPHA])
        self.addCleanup(alpha.close)
        rich = vytest.RfbClient(run.port, [vytest.RAW, RICH])
        self.addCleanup(rich.close)
        run.machine.set_pointer(100, 80, cursor=9)
        x, y, w, h, body = self.cursor_rect(alpha, ALPHA, lambda r: r[2:4] == (4, 2))
        self.assertEqual((x, y), (1, 1))
        for i, pixel in enumerate(TRANSLUCENT):
            got = list(body[4 + i * 4:8 + i * 4])
            want = premultiplied_once(pixel)
            self.assertTrue(all(abs(a - b) <= 1 for a, b in zip(got, want)), (i, pixel, got, want))
        # A RichCursor client sees the pixels whose alpha is above 96: the opaque and the half ones.
        x, y, w, h, body = self.cursor_rect(rich, RICH, lambda r: r[2:4] == (4, 2))
        self.assertEqual(body[4 * 2 * 4:], bytes([0b11000000, 0b10100000]))

    def test_a_client_that_takes_the_cursor_later_gets_the_shape_without_a_change(self):
        run = self.start()
        run.machine.set_pointer(100, 80, cursor=7)
        first = vytest.RfbClient(run.port, [vytest.RAW, ALPHA])
        self.addCleanup(first.close)
        self.cursor_rect(first, ALPHA, lambda r: r[2] == SIDE)
        # The shape goes out again when a client connects; these two list the cursor encoding a second
        # later (the second in its first SetEncodings, the third in its second), and it does not change.
        # The pause only makes the scenario: nothing waits for it to be long enough.
        second = vytest.RfbClient(run.port)
        self.addCleanup(second.close)
        third = vytest.RfbClient(run.port, [vytest.RAW])
        self.addCleanup(third.close)
        third.request()
        third.read_update()
        time.sleep(1.0)
        second.set_encodings([vytest.RAW, ALPHA])
        third.set_encodings([vytest.RAW, ALPHA])
        for name, client in (("connected later", second), ("listed it later", third)):
            with self.subTest(name):
                x, y, w, h, body = self.cursor_rect(client, ALPHA, lambda r: r[2] == SIDE)
                self.assertEqual((x, y, w, h), (HOT[0], HOT[1], SIDE, SIDE))
                self.assertEqual(body[4:8], b"\xf0\x80\x10\xff")

    def test_shown_cursor_moving_over_a_still_screen_sends_its_old_and_new_rectangles(self):
        run = self.start("-i")
        run.machine.set_pointer(100, 80, cursor=7)
        self.assertIsNotNone(run.updates_until(with_arrow(self.picture, 100, 80)), "the cursor never showed")
        time.sleep(0.3)
        run.machine.set_pointer(250, 200)
        expected = with_arrow(self.picture, 250, 200)
        rects = run.updates_until(expected)
        self.assertIsNotNone(rects, "the moved cursor never showed")
        self.assertEqual(sorted({r[:4] for r in rects}),
                         sorted({(97, 75, SIDE, SIDE), (247, 195, SIDE, SIDE)}))
        self.assertEqual(run.client.fb, expected)

    def test_crosshair_moving_over_a_still_screen_sends_both_boxes(self):
        run = self.start("-c", "9", "1", "-b")
        run.machine.set_pointer(100, 80)
        self.assertIsNotNone(run.updates_until(with_crosshair(self.picture, 100, 80)), "no crosshair")
        time.sleep(0.3)
        run.machine.set_pointer(315, 3)
        expected = with_crosshair(self.picture, 315, 3)
        rects = run.updates_until(expected)
        self.assertIsNotNone(rects, "the moved crosshair never showed")
        self.assertEqual(sorted({r[:4] for r in rects}),
                         sorted({clipped(95, 75, 11, 11), clipped(310, -2, 11, 11)}))


if __name__ == "__main__":
    unittest.main()
