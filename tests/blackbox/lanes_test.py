"""Tile lanes of the server program in its own client protocol mode (-z): the offer, the lanes a
client opens with their greetings, tiles of HyperJPG and Gray updates that travel only on the lanes
with their update's number, and the lane server's refusals. The server binds its fixed ports and
starts the beacon, so everything runs inside a private network namespace."""
import os
import socket
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vytest  # noqa: E402

vytest.enter_private_network()

PORT = 5901
LANE_PORT = 5902
HYPERJPG, LANES, MARK = 21, 29, -350
NAMED_NEW, NAMED_HELD = 22, 23
GRAY_SOLID, GRAY_LOSSLESS, GRAY_DELTA, GRAY_JPEG = 25, 26, 27, 28
RED_ONLY_FORMAT = bytes([8, 8, 0, 1, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0])
ZSTD_MAGIC = b"\x28\xb5\x2f\xfd"
NEVER_SAID = "[LaneServer] a connection never said who it was"
NOBODY_WAITS = "[LaneServer] a lane quoted a token nobody is waiting for"


def jpeg_geometry(data):
    """(width, height, components) of a baseline JPEG, or None when the bytes are not one."""
    if data[:2] != b"\xff\xd8" or data[-2:] != b"\xff\xd9":
        return None
    i = 2
    while i + 4 <= len(data):
        if data[i] != 0xFF:
            return None
        marker = data[i + 1]
        (length,) = struct.unpack(">H", data[i + 2:i + 4])
        if marker in (0xC0, 0xC1, 0xC2):
            height, width, components = struct.unpack(">HHB", data[i + 5:i + 10])
            return width, height, components
        i += 2 + length
    return None


def payload_fault(encoding, w, h, payload):
    """Why a tile payload would not decode, or None when it is sound for its encoding."""
    if encoding == HYPERJPG:
        geometry = jpeg_geometry(payload)
        return None if geometry and geometry[:2] == (w, h) else "not a %dx%d JPEG" % (w, h)
    if encoding == GRAY_SOLID:
        return None if len(payload) == 1 else "solid tile of %d bytes" % len(payload)
    if encoding == GRAY_LOSSLESS:
        return None if payload[:4] == ZSTD_MAGIC else "lossless tile without a zstd frame"
    if encoding == GRAY_DELTA:
        return None if payload[4:8] == ZSTD_MAGIC else "delta tile without a zstd frame after its check"
    if encoding == GRAY_JPEG:
        return None if jpeg_geometry(payload) == (w, h, 1) else "not a one-component %dx%d JPEG" % (w, h)
    return "encoding %d" % encoding


class LaneReader:
    """Reads the tiles of one lane in the background: (update, x, y, w, h, encoding, payload)."""

    def __init__(self, sock):
        self.sock = sock
        self.tiles = []
        self.closed = False
        self.lock = threading.Lock()
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        try:
            while True:
                header = vytest.recv_exact(self.sock, 20)
                fields = struct.unpack("<IHHHHiI", header)
                payload = vytest.recv_exact(self.sock, fields[6]) if fields[6] else b""
                with self.lock:
                    self.tiles.append(fields[:6] + (payload,))
        except (OSError, ConnectionError):
            self.closed = True

    def taken(self):
        with self.lock:
            return list(self.tiles)


class OwnClient:
    """A client of the own protocol: little-endian, updates pushed once set up."""

    def __init__(self, port=PORT):
        self.sock = vytest.connect(port, timeout=30.0)
        self.buf = bytearray()
        self.width, self.height = vytest.rfb_handshake(self.sock, little=True)
        self.lanes = []

    def recv(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise ConnectionError("server closed the connection")
            self.buf += chunk
        data = bytes(self.buf[:n])
        del self.buf[:n]
        return data

    def set_encodings(self, numbers, pixel_format=None):
        if pixel_format:
            self.sock.sendall(b"\x00\x00\x00\x00" + pixel_format)
        self.sock.sendall(struct.pack("<BxH", 2, len(numbers)) + b"".join(struct.pack("<i", n) for n in numbers))

    def read_offer(self):
        offer = self.recv(12)
        count, port, token = struct.unpack("<BHQ", offer[1:])
        return offer, count, port, token

    def open_lane(self, port, token, number):
        lane = vytest.connect(port, timeout=30.0)
        lane.sendall(struct.pack("<QB", token, number))
        self.lanes.append(lane)
        return lane

    def report(self, count):
        self.sock.sendall(bytes([250, count]))

    def request(self):
        self.sock.sendall(struct.pack("<BBHHHH", 3, 0, 0, 0, self.width, self.height))

    def read_update(self):
        """The update's rects as (x, y, w, h, encoding) and its mark as (lane tiles, number)."""
        kind, count = struct.unpack("<BxH", self.recv(4))
        assert kind == 0, "message type %d" % kind
        rects, mark = [], None
        for _ in range(count):
            x, y, w, h, enc = struct.unpack("<HHHHi", self.recv(12))
            rects.append((x, y, w, h, enc))
            if enc == MARK:
                body = self.recv(102)
                mark = struct.unpack("<HI", body[:6])
            elif enc == NAMED_HELD:
                self.recv(8)
            elif enc == NAMED_NEW:
                self.recv(8)
                (length,) = struct.unpack("<I", self.recv(4))
                self.recv(length)
            elif enc in (-239, -314, -232, -222, -223):
                raise AssertionError("no pseudo-rect %d expected" % enc)
            else:
                (length,) = struct.unpack("<I", self.recv(4))
                self.recv(length)
        return rects, mark

    def closed_within(self, seconds):
        deadline = time.monotonic() + seconds
        self.sock.settimeout(1.0)
        while time.monotonic() < deadline:
            try:
                if not self.sock.recv(1 << 20):
                    return True
            except socket.timeout:
                continue
            except OSError:
                return True
        return False

    def close(self):
        for lane in self.lanes:
            lane.close()
        self.sock.close()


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
        if prog.wait_stdout(lambda line: "started server" in line, 30) is None:
            self.fail("server did not start: %s" % prog.err_lines)
        return prog

    def client(self, port=PORT):
        c = OwnClient(port)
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
        c.set_encodings(list(encodings), pixel_format)
        offer, count, port, token = c.read_offer()
        self.assertIsNotNone(prog.wait_stdout(lambda l: l == "    offered 4 tile lanes on port %d" % port))
        return offer, count, port, token

    def test_tiles_travel_only_on_the_lanes(self):
        for name, encodings, pixel_format, kinds in (
                ("HyperJPG", (HYPERJPG, LANES, MARK), None, {HYPERJPG}),
                ("Gray", (GRAY_SOLID, LANES, MARK), RED_ONLY_FORMAT,
                 {GRAY_SOLID, GRAY_LOSSLESS, GRAY_DELTA, GRAY_JPEG})):
            with self.subTest(name):
                prog = self.start()
                c = self.client()
                offer, count, port, token = self.offered(prog, c, encodings, pixel_format)
                self.assertEqual(offer[:4], bytes([0xFB, 0x04, 0x0E, 0x17]))
                self.assertNotEqual(token, 0)
                readers = [LaneReader(c.open_lane(port, token, n)) for n in range(4)]
                self.settle(prog, port)
                c.report(4)
                self.assertIsNotNone(prog.wait_stdout(lambda l: l == "    4 tile lanes carrying"))
                c.request()
                marks = {}
                deadline = time.monotonic() + 3.0
                while time.monotonic() < deadline:
                    rects, mark = c.read_update()
                    self.assertIsNotNone(mark)
                    self.assertEqual([r for r in rects if r[4] != MARK], [], "tiles in-band")
                    marks[mark[1]] = mark[0]
                time.sleep(1.0)
                tiles = [t for r in readers for t in r.taken() if t[0] <= max(marks)]
                per_update = {}
                for update, x, y, w, h, enc, payload in tiles:
                    per_update[update] = per_update.get(update, 0) + 1
                    self.assertIn(enc, kinds)
                    self.assertIsNone(payload_fault(enc, w, h, payload), (update, x, y, w, h, enc))
                self.assertTrue(set(per_update) <= set(marks), "tiles of updates nobody marked")
                self.assertGreater(len(per_update), 1)
                self.assertEqual(per_update, {n: k for n, k in marks.items() if k}, "lane tiles per mark")
                first = min(marks)
                self.assertEqual(sum(t[3] * t[4] for t in tiles if t[0] == first), c.width * c.height)
                self.assertGreater(sum(1 for r in readers if r.taken()), 1, "tiles spread over the lanes")
                prog.stop()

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
        self.assertIsNotNone(prog.wait_stderr(lambda l: l == NEVER_SAID, 10))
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
        rects, mark = c.read_update()
        self.assertEqual(mark[0], 0)
        self.assertGreater(len([r for r in rects if r[4] == HYPERJPG]), 0, "tiles in-band without lanes")
        self.assertNotIn("tile lanes carrying", " ".join(prog.out_lines))

    def test_named_tiles_stay_on_the_session_link(self):
        prog = self.start()
        c = self.client()
        _, _, port, token = self.offered(prog, c, (HYPERJPG, NAMED_HELD, LANES, MARK))
        readers = [LaneReader(c.open_lane(port, token, n)) for n in range(4)]
        self.settle(prog, port)
        c.report(4)
        self.assertIsNotNone(prog.wait_stdout(lambda l: l == "    4 tile lanes carrying"))
        c.request()
        rects, mark = c.read_update()
        self.assertEqual(mark[0], 0)
        self.assertIn(NAMED_NEW, [r[4] for r in rects])
        c.read_update()
        self.assertEqual([r.taken() for r in readers], [[], [], [], []])

    def test_no_offer_outside_the_own_protocol(self):
        port = vytest.free_port()
        prog = vytest.Program([vytest.server_path(), "-T", "-p", str(port)])
        self.addCleanup(prog.stop)
        self.assertIsNotNone(prog.wait_stdout(lambda line: "started server" in line, 30))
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
        c.read_update()
        time.sleep(1.0)
        lanes[0].setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        lanes[0].close()
        c.lanes.remove(lanes[0])
        self.assertTrue(c.closed_within(15), "the session went on without the lane's tiles")


if __name__ == "__main__":
    unittest.main()
