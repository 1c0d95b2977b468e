"""Gray tiles and the update mark end to end: a red-only 8-bit client of the own client protocol lists
[25, -350] and rebuilds the server's test pattern from its gray tiles, decoding them with the zstd and
djpeg programs. Every update carries one mark with the next update number, and every tile check the
server vouches for is the CRC-32 of what the client holds. The pattern is flat colour and sparse noise,
which zstd codes far smaller than JPEG: its JPEG tiles (28) are rare, and decoded whenever they come."""
import os
import struct
import sys
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vytest  # noqa: E402

vytest.enter_private_network()  # the own client protocol starts the discovery beacon

RED_ONLY_8 = vytest.RED_ONLY_8
SOLID, LOSSLESS, DELTA, JPEG = vytest.GRAY_SOLID, vytest.GRAY_LOSSLESS, vytest.GRAY_DELTA, vytest.GRAY_JPEG
COPY, MARK = vytest.COPY_RECT, vytest.UPDATE_MARK
WIDTH, HEIGHT = 320, 240


class GrayClient(vytest.RfbClient):
    """Sets its red-only format before it lists [25, -350], then asks for the first picture."""

    def __init__(self, port):
        super().__init__(port, encodings=(), own=True)
        self.picture = vytest.GrayPicture(self.width, self.height)
        self.bpp = 1
        self.send(self.pixel_format_message(RED_ONLY_8) + self.encodings_message((SOLID, MARK)))
        self.request(False)

    def read_update(self):
        """Applies one FramebufferUpdate; returns its rects as (x, y, w, h, encoding, body) and the mark
        as (update number, checks)."""
        rects, mark = [], None
        for x, y, w, h, enc, body in super().read_update():
            if enc == COPY:
                sx, sy = struct.unpack("<HH", body)
                self.picture.copy(sx, sy, x, y, w, h)
                body = b""
            elif enc == MARK:
                assert mark is None, "two marks in one update"
                assert all(r[4] == COPY for r in rects), "the mark comes before the tiles"
                lanes, number = struct.unpack("<HI", body[:6])
                assert lanes == 0, "tiles on lanes that were never opened"
                mark = (number, [struct.unpack("<HHHHI", body[6 + i * 12:18 + i * 12]) for i in range(8)])
            elif enc in (SOLID, LOSSLESS, DELTA, JPEG):
                self.picture.apply(x, y, w, h, enc, body)
            else:
                raise AssertionError("unexpected encoding %d" % enc)
            rects.append((x, y, w, h, enc, body))
        return rects, mark


class GrayTest(unittest.TestCase):
    def test_red_only_client_rebuilds_the_pattern_from_gray_tiles_with_marks(self):
        port = vytest.free_port()
        server = vytest.Program([vytest.server_path(), "-p", str(port), "-z", "-T", "%dx%d" % (WIDTH, HEIGHT)])
        self.addCleanup(server.stop)
        self.assertIsNotNone(server.wait_stdout(lambda line: "started server" in line, vytest.SERVER_START_SECONDS), server.err_lines)
        client = GrayClient(port)
        self.addCleanup(client.close)
        picture = client.picture
        self.assertEqual((client.width, client.height), (WIDTH, HEIGHT))

        numbers, seen, vouched = [], {}, 0
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not (len(numbers) >= 12 and seen.get(DELTA)):
            rects, mark = client.read_update()
            self.assertIsNotNone(mark, "an update without the mark")
            numbers.append(mark[0])
            for x, y, w, h, enc, body in rects:
                seen[enc] = seen.get(enc, 0) + 1
                if enc in (LOSSLESS, DELTA):
                    levels = picture.block(x, y, w, h)
                    self.assertTrue(vytest.gray_phases(levels, x, y, w, h, WIDTH, HEIGHT),
                                    "tile %d at %d,%d %dx%d is not the pattern's gray" % (enc, x, y, w, h))
            # The checks describe the picture once this update's tiles are in.
            for x, y, w, h, crc in mark[1]:
                if w == 0:
                    self.assertEqual((x, y, h, crc), (0, 0, 0, 0), "unused slots are zero")
                    continue
                self.assertEqual((x % 256, y % 256, w, h), (0, 0, min(256, WIDTH - x), min(256, HEIGHT - y)))
                if crc == 0:
                    continue
                vouched += 1
                self.assertTrue(all(picture.block(x, y, w, h, picture.exact)), "vouched for JPEG pixels")
                held = zlib.crc32(picture.block(x, y, w, h))
                self.assertEqual(crc, held or 1, "tile check at %d,%d" % (x, y))

        self.assertGreaterEqual(len(numbers), 12, seen)
        self.assertEqual(numbers, list(range(numbers[0], numbers[0] + len(numbers))),
                         "one mark per update, numbered one after another")
        self.assertEqual(numbers[0], 1)
        self.assertGreater(seen.get(LOSSLESS, 0), 0, seen)
        self.assertGreater(seen.get(DELTA, 0), 0, seen)
        self.assertGreater(vouched, 0, "no tile check was ever vouched for")


if __name__ == "__main__":
    unittest.main()
