"""Tile lanes of the server program in its own client protocol mode (-z): the offer, the lanes a
client opens with their greetings, tiles of HyperJPG and Gray updates that travel only on the lanes
with their update's number and decode (djpeg, zstd) to the test pattern and to the gray picture the
marks vouch for, and the lane server's refusals. The server binds its fixed ports and
starts the beacon, so everything runs inside a private network namespace."""
import concurrent.futures
import os
import select
import socket
import struct
import sys
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vytest  # noqa: E402

vytest.enter_private_network()

PORT = 5901
LANE_PORT = 5902
HYPERJPG, LANES, MARK = vytest.JPEG, vytest.TILE_LANES, vytest.UPDATE_MARK
NAMED_NEW, NAMED_HELD = vytest.NEW_NAMED_TILE, vytest.NAMED_TILE
GRAY_SOLID, GRAY_LOSSLESS, GRAY_DELTA, GRAY_JPEG = (vytest.GRAY_SOLID, vytest.GRAY_LOSSLESS, vytest.GRAY_DELTA,
                                                     vytest.GRAY_JPEG)
RED_ONLY_FORMAT = bytes([8, 8, 0, 1, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0])
DECODERS = 4  # zstd and djpeg runs at a time
COMPARED_UPDATES = 3  # the first updates whose tiles are compared with the pattern, pixel by pixel
JPEG_ERROR = 6  # mean absolute error, in levels, of a JPEG tile against the pattern: about 2 seen, 28 a row off
NEVER_SAID = "[LaneServer] a connection never said who it was"
NOBODY_WAITS = "[LaneServer] a lane quoted a token nobody is waiting for"


def read_update(c):
    """The update's rects as (x, y, w, h, encoding, body) and its mark as (lane tiles, number, checks),
    the checks as (x, y, w, h, CRC-32)."""
    rects = c.read_update()
    for r in rects:
        if r[4] in (vytest.RICH_CURSOR, vytest.CURSOR_WITH_ALPHA, vytest.POINTER_POS, vytest.SCREEN_LAYOUT,
                    vytest.DESKTOP_SIZE):
            raise AssertionError("no pseudo-rect %d expected" % r[4])
    return rects, c.mark


def lane_closed(lane, seconds):
    lane.settimeout(seconds)
    try:
        return lane.recv(1) == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


class LanesTest(unittest.TestCase):
    def start(self, *options, port=PORT):
        prog = vytest.Program([vytest.server_path(), "-T", "-z", "-p", str(port)] + list(options))
        self.addCleanup(prog.stop)
        if prog.wait_stdout(lambda line: "started server" in line, vytest.SERVER_START_SECONDS) is None:
            self.fail("server did not start: %s" % prog.err_lines)
        return prog

    def client(self, port=PORT):
        c = vytest.RfbClient(port, own=True)
        self.addCleanup(c.close)
        return c

    def settle(self, prog, port):
        """Returns once the lane server has greeted every lane opened so far: it greets one connection
        at a time in arrival order, so a later stranger's refusal means the lanes before it are in."""
        probe = vytest.connect(port)
        probe.sendall(bytes(9))
        self.assertIsNotNone(prog.wait_stderr(lambda l: l == NOBODY_WAITS))
        probe.close()

    def offered(self, prog, c, encodings=(HYPERJPG, LANES, MARK), pixel_format=None):
        if pixel_format:
            c.set_pixel_format(pixel_format)
        c.set_encodings(list(encodings))
        offer, count, port, token = c.read_offer()
        self.assertIsNotNone(prog.wait_stdout(lambda l: l == "    offered 4 tile lanes on port %d" % port))
        return offer, count, port, token

    def assert_jpeg_tiles_show_the_pattern(self, c, marks, tiles):
        """Every tile decodes to its size; those of the first updates come close to the pattern."""
        compared = sorted({t[0] for t in tiles})[:COMPARED_UPDATES]
        with concurrent.futures.ThreadPoolExecutor(DECODERS) as pool:
            for tile, decoded in zip(tiles, pool.map(lambda t: vytest.djpeg(t[6]), tiles)):
                update, x, y, w, h = tile[:5]
                components, jw, jh, samples = decoded
                self.assertEqual((jw, jh), (w, h), tile[:6])
                self.assertIn(components, (1, 3), tile[:6])
                if update in compared:
                    error = vytest.pattern_error(samples, components, x, y, w, h, c.width, c.height)
                    self.assertLess(error or 0, JPEG_ERROR, tile[:6])

    def assert_gray_tiles_rebuild_the_pattern(self, c, marks, tiles):
        """Applied update by update, the tiles give the picture each mark vouches for; those of the first
        updates are the pattern's gray at one phase (JPEG tiles close to it)."""
        picture = vytest.GrayPicture(c.width, c.height)
        per_update = {}
        for tile in tiles:
            per_update.setdefault(tile[0], []).append(tile)
        compared = sorted(per_update)[:COMPARED_UPDATES]
        vouched = 0
        with concurrent.futures.ThreadPoolExecutor(DECODERS) as pool:
            for number in sorted(marks):
                update_tiles = per_update.get(number, [])
                phases = set(range(64))
                decoded_tiles = list(pool.map(lambda t: picture.decode(*t[1:]), update_tiles))
                for tile, decoded in zip(update_tiles, decoded_tiles):
                    x, y, w, h = tile[1:5]
                    levels, exact = decoded
                    picture.store(x, y, w, h, levels, exact)
                    if number not in compared:
                        continue
                    if exact:
                        phases &= set(vytest.gray_phases(levels, x, y, w, h, c.width, c.height))
                        self.assertTrue(phases, "tile %s is not the pattern's gray" % (tile[:6],))
                    else:
                        error = vytest.pattern_error(levels, 1, x, y, w, h, c.width, c.height)
                        self.assertLess(error or 0, JPEG_ERROR, tile[:6])
                for x, y, w, h, crc in marks[number][1]:
                    if crc == 0:
                        continue
                    vouched += 1
                    self.assertTrue(all(picture.block(x, y, w, h, picture.exact)), "vouched for JPEG pixels")
                    self.assertEqual(crc, zlib.crc32(picture.block(x, y, w, h)) or 1,
                                     "update %d: tile check at %d,%d" % (number, x, y))
        self.assertGreater(vouched, 0, "no tile check was ever vouched for")

    def test_tiles_travel_only_on_the_lanes(self):
        # Only the gray tiles' check needs a tile check that vouches for exact pixels.
        for name, encodings, pixel_format, kinds, vouches, assert_decoded in (
                ("HyperJPG", (HYPERJPG, LANES, MARK), None, {HYPERJPG}, False,
                 self.assert_jpeg_tiles_show_the_pattern),
                ("Gray", (GRAY_SOLID, LANES, MARK), RED_ONLY_FORMAT,
                 {GRAY_SOLID, GRAY_LOSSLESS, GRAY_DELTA, GRAY_JPEG}, True, self.assert_gray_tiles_rebuild_the_pattern)):
            with self.subTest(name):
                prog = self.start()
                c = self.client()
                offer, count, port, token = self.offered(prog, c, encodings, pixel_format)
                self.assertEqual(offer[:4], bytes([0xFB, 0x04, 0x0E, 0x17]))
                self.assertNotEqual(token, 0)
                readers = [vytest.LaneReader(c.open_lane(port, token, n)) for n in range(4)]
                self.settle(prog, port)
                c.report(4)
                self.assertIsNotNone(prog.wait_stdout(lambda l: l == "    4 tile lanes carrying"))
                c.request()
                # Updates until three have sent tiles down the lanes and, where the check needs one, a
                # tile check was vouched for, however slowly they come.
                marks = {}

                def enough():
                    vouched = not vouches or any(check[4] for m in marks.values() for check in m[1])
                    return vouched and sum(1 for m in marks.values() if m[0]) >= 3

                deadline = time.monotonic() + 120
                while not enough() and time.monotonic() < deadline:
                    rects, mark = read_update(c)
                    self.assertIsNotNone(mark)
                    self.assertEqual([r for r in rects if r[4] != MARK], [], "tiles in-band")
                    marks[mark[1]] = (mark[0], mark[2])
                # Then every tile the marks announced, as the lanes bring them.
                announced = sum(m[0] for m in marks.values())
                deadline = time.monotonic() + 60
                while True:
                    tiles = [t for r in readers for t in r.taken() if t[0] <= max(marks)]
                    if len(tiles) >= announced or time.monotonic() > deadline:
                        break
                    time.sleep(0.05)
                per_update = {}
                for update, x, y, w, h, enc, payload in tiles:
                    per_update[update] = per_update.get(update, 0) + 1
                    self.assertIn(enc, kinds)
                self.assertTrue(set(per_update) <= set(marks), "tiles of updates nobody marked")
                self.assertGreater(len(per_update), 1)
                self.assertEqual(per_update, {n: m[0] for n, m in marks.items() if m[0]}, "lane tiles per mark")
                first = min(marks)
                self.assertEqual(sum(t[3] * t[4] for t in tiles if t[0] == first), c.width * c.height)
                self.assertGreater(sum(1 for r in readers if r.taken()), 1, "tiles spread over the lanes")
                prog.stop()
                assert_decoded(c, marks, tiles)

    def test_a_taken_lane_port_gives_the_warning_and_another_port(self):
        blocker = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        self.addCleanup(blocker.close)
        blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # past earlier tests' lingering lanes
        blocker.bind(("::", LANE_PORT))
        blocker.listen(1)
        prog = self.start()
        c = self.client()
        _, _, port, token = self.offered(prog, c)
        self.assertNotEqual(port, LANE_PORT)
        self.assertIsNotNone(prog.wait_stderr(
            lambda l: l == "[LaneServer] port 5902 is taken; asking for any free port. A firewall that allows "
                          "only the known lane port will block the tiles."))
        c.open_lane(port, token, 0)
        self.settle(prog, port)
        c.report(1)
        self.assertIsNotNone(prog.wait_stdout(lambda l: l == "    1 tile lanes carrying"))

    def test_refused_connections_each_get_their_line(self):
        prog = self.start()
        c = self.client()
        _, _, port, token = self.offered(prog, c)

        stranger = c.open_lane(port, token ^ 1, 0)
        self.assertIsNotNone(prog.wait_stderr(lambda l: l == NOBODY_WAITS))
        self.assertTrue(lane_closed(stranger, 5))

        silent = vytest.connect(port)
        self.addCleanup(silent.close)
        began = time.monotonic()
        self.assertIsNotNone(prog.wait_stderr(lambda l: l == NEVER_SAID))
        self.assertGreaterEqual(time.monotonic() - began, 1.8)
        self.assertTrue(lane_closed(silent, 5))

        lanes = [c.open_lane(port, token, n) for n in range(9)]
        self.assertTrue(lane_closed(lanes[8], 5), "the ninth lane is closed")
        c.report(9)
        self.assertIsNotNone(prog.wait_stderr(
            lambda l: l == "client opened 9 lanes but 8 arrived; using the ones that did"))
        self.assertIsNotNone(prog.wait_stdout(lambda l: l == "    8 tile lanes carrying"))

        late = c.open_lane(port, token, 9)
        self.assertIsNotNone(prog.wait_stderr(lambda l: l == NOBODY_WAITS))
        self.assertTrue(lane_closed(late, 5))

    def test_no_offer_twice_and_a_report_of_no_lanes_changes_nothing(self):
        prog = self.start()
        c = self.client()
        self.offered(prog, c)
        c.set_encodings([HYPERJPG, LANES, MARK])
        c.report(0)
        c.request()
        rects, mark = read_update(c)
        self.assertEqual(mark[0], 0)
        self.assertGreater(len([r for r in rects if r[4] == HYPERJPG]), 0, "tiles in-band without lanes")
        self.assertNotIn("tile lanes carrying", " ".join(prog.out_lines))

    def test_named_tiles_stay_on_the_session_link(self):
        prog = self.start()
        c = self.client()
        _, _, port, token = self.offered(prog, c, (HYPERJPG, NAMED_HELD, LANES, MARK))
        readers = [vytest.LaneReader(c.open_lane(port, token, n)) for n in range(4)]
        self.settle(prog, port)
        c.report(4)
        self.assertIsNotNone(prog.wait_stdout(lambda l: l == "    4 tile lanes carrying"))
        c.request()
        rects, mark = read_update(c)
        self.assertEqual(mark[0], 0)
        self.assertIn(NAMED_NEW, [r[4] for r in rects])
        read_update(c)
        self.assertEqual([r.taken() for r in readers], [[], [], [], []])

    def test_no_offer_outside_the_own_protocol(self):
        port = vytest.free_port()
        prog = vytest.Program([vytest.server_path(), "-T", "-p", str(port)])
        self.addCleanup(prog.stop)
        self.assertIsNotNone(prog.wait_stdout(lambda line: "started server" in line, vytest.SERVER_START_SECONDS))
        sock = vytest.connect(port, timeout=30.0)
        self.addCleanup(sock.close)
        vytest.rfb_handshake(sock)
        sock.sendall(struct.pack(">BxHiii", 2, 3, 0, LANES, MARK))
        sock.sendall(struct.pack(">BBHHHH", 3, 0, 0, 0, 16, 16))
        self.assertEqual(vytest.recv_exact(sock, 1), b"\x00", "a FramebufferUpdate, not an offer")

    def test_a_lane_closed_while_holding_tiles_ends_the_session(self):
        prog = self.start()
        c = self.client()
        _, _, port, token = self.offered(prog, c)
        lanes = []
        for n in range(4):
            lane = c.open_lane(port, token, n)
            lane.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            lanes.append(lane)
        self.settle(prog, port)
        c.report(4)
        self.assertIsNotNone(prog.wait_stdout(lambda l: l == "    4 tile lanes carrying"))
        c.request()
        read_update(c)
        # Tiles have reached the lane, whose small buffer the server soon fills.
        readable, _, _ = select.select([lanes[0]], [], [], 60)
        self.assertEqual(readable, [lanes[0]], "no tile reached the lane")
        lanes[0].setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        lanes[0].close()
        c.lanes.remove(lanes[0])
        self.assertTrue(c.closed_within(15), "the session went on without the lane's tiles")


if __name__ == "__main__":
    unittest.main()
