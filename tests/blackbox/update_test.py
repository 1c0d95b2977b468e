"""Framebuffer updates of the server program on its test pattern, read by a small RFB client over
127.0.0.1: the picture rebuilt exactly, the update rate, request-response and pushed updates, the
colour filters, the 150-rectangle cut and a client that stops reading for a while."""
import functools
import os
import socket
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vytest  # noqa: E402

vytest.enter_private_network()

RAW, CORRE = 0, 4
SEED = 12345678
M32 = 0xFFFFFFFF


# ---- The test pattern, as the server draws it ----

def xorshift(n):
    n ^= (n << 13) & M32
    n ^= n >> 17
    n ^= (n << 5) & M32
    return n


def noise(n):
    return (n & 0xFF, (n >> 8) & 0xFF, (n >> 16) & 0xFF)


CELLS = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0),
         (255, 0, 255), (0, 255, 255), (128, 128, 128), (255, 128, 0)]


def checker_level(x, y, p):
    """The moving checkerboard under the pattern at phase p: 50 or 200 in each channel."""
    return 50 if (((p + x) % 64 < 32) == ((p + y) % 64 < 32)) else 200


def pattern_pixel(x, y, w, h, p):
    """The pattern's colour at phase p; with p None, None where the checkerboard shows."""
    colour = None if p is None else (checker_level(x, y, p),) * 3
    if not (x % 80 < 10 or x % 80 > 69 or y % 80 < 10 or y % 80 > 69):
        colour = CELLS[(x // 80 + (y // 80) * ((w + 79) // 80)) % 8]
    if x < 256 and y < 32:
        v = (x // 8) * 255 // 31
        colour = [(v, v, v), (v, 0, 0), (0, v, 0), (0, 0, v)][y // 8]
    if ((x // 16) % 5 * 3 + (y // 16) % 7 * 5) % 11 == 0:
        colour = noise(xorshift(SEED ^ (((x + y * w) * 0x9E3779B1) & M32)))
    t = (x + y) % 48
    if 100 < y < h - 100 and t > 39:
        n = xorshift(((t * 1664525) & M32) ^ SEED)
        colour = ((n & 0x7F) + 100, ((n >> 8) & 0x7F) + 50, ((n >> 16) & 0x3F) + 150)
    a = (y // 12) % 11
    b = (x // 12) % 13
    if (a * 11 + b * 7) % 17 == 3 and 2 <= x % 12 <= 9 and 2 <= y % 12 <= 9:
        colour = noise(xorshift(SEED ^ ((a * 1103515245 - b * 291350072) & M32)))
    if y % 37 == 0 and 50 < x < w - 50:
        colour = noise(xorshift(((y * 48271) & M32) ^ SEED))
    if x % 41 == 0 and 50 < y < h - 50:
        colour = noise(xorshift(((x * 16807) & M32) ^ SEED))
    return colour


@functools.lru_cache(maxsize=None)
def pattern_layer(w, h):
    """The pattern's pixels that every phase shares, row by row, with None where the checkerboard shows."""
    return [[pattern_pixel(x, y, w, h, None) for x in range(w)] for y in range(h)]


def luma(rgb):
    """The gray level the server gives a colour."""
    return (77 * rgb[0] + 150 * rgb[1] + 29 * rgb[2]) >> 8


def gray_phases(levels, x, y, w, h, width, height):
    """The phases at which a tile's gray levels are exactly the pattern's gray ([] when none is)."""
    layer = pattern_layer(width, height)
    moving = []
    for r in range(h):
        row = layer[y + r]
        for c in range(w):
            level = levels[r * w + c]
            colour = row[x + c]
            if colour is None:
                moving.append((x + c, y + r, level))
            elif level != luma(colour):
                return []
    return [p for p in range(64) if all(checker_level(cx, cy, p) == level for cx, cy, level in moving)]


def pattern_error(samples, components, x, y, w, h, width, height):
    """The mean absolute error of a decoded tile (RGB, or gray levels when components is 1) against the
    pattern's pixels that every phase shares; None when the tile shows none of them."""
    layer = pattern_layer(width, height)
    total = count = 0
    for r in range(h):
        row = layer[y + r]
        at = r * w * components
        for c in range(w):
            colour = row[x + c]
            if colour is None:
                continue
            if components == 1:
                total += abs(samples[at + c] - luma(colour))
            else:
                s = at + c * 3
                total += abs(samples[s] - colour[0]) + abs(samples[s + 1] - colour[1]) + abs(samples[s + 2] - colour[2])
            count += components
    return total / count if count else None


# ---- The colour filters, as the client should see them ----

def f32(v):
    return struct.unpack("f", struct.pack("f", v))[0]


def matrix_filter(m):
    """m: three rows of (red, green, blue, constant) weights, already single precision."""
    def apply(rgb):
        out = []
        for row in m:
            v = f32(f32(f32(f32(rgb[0] * row[0]) + f32(rgb[1] * row[1])) + f32(rgb[2] * row[2])) + row[3])
            out.append(int(round(min(max(v, 0.0), 255.0))))
        return tuple(out)
    return apply


def dimming(r, g, b):
    return matrix_filter([[f32(r / 100.0), 0.0, 0.0, 0.0], [0.0, f32(g / 100.0), 0.0, 0.0],
                          [0.0, 0.0, f32(b / 100.0), 0.0]])


def percent_mix(v):
    return matrix_filter([[f32(v[o * 3 + i] / 100.0) for i in range(3)] + [0.0] for o in range(3)])


def five_by_five(v):
    return matrix_filter([[f32(v[i * 5 + o]) for i in range(3)] + [f32((v[15 + o] + v[20 + o]) * 255.0)]
                          for o in range(3)])


def night(percent):
    f = (max(percent, 1) * 256 + 50) // 100
    return lambda rgb: tuple((v * f) >> 8 for v in rgb)


def gray(red, green, blue):
    def apply(rgb):
        g = (rgb[2] + 2 * rgb[1] + rgb[0]) >> 2
        return (g if red else 0, g if green else 0, g if blue else 0)
    return apply


def quantize(rgb):
    return tuple(v & 0xFC for v in rgb)


# ---- A small RFB client ----

class Client:
    """Native pixel format (B, G, R, X bytes); decodes Raw, CoRRE, CopyRect and the pseudo-rects."""

    def __init__(self, port, encodings=(RAW,), own=False):
        self.sock = vytest.connect(port, timeout=30.0)
        self.e = "<" if own else ">"
        self.reader = vytest.BufferedReader(self.sock)
        self.width, self.height = vytest.rfb_handshake(self.sock, own)
        self.fb = bytearray(self.width * self.height * 4)
        self.sock.sendall(struct.pack(self.e + "BxH", 2, len(encodings)) +
                          b"".join(struct.pack(self.e + "i", n) for n in encodings))

    def close(self):
        self.sock.close()

    def recv(self, n):
        return self.reader.recv(n)

    def request(self, incremental):
        self.sock.sendall(struct.pack(self.e + "BBHHHH", 3, int(incremental), 0, 0, self.width, self.height))

    def nothing_within(self, seconds):
        if self.reader.buf:
            return False
        self.sock.settimeout(seconds)
        try:
            return self.sock.recv(1, socket.MSG_PEEK) == b""
        except socket.timeout:
            return True
        finally:
            self.sock.settimeout(30.0)

    def read_update(self, decode=True, on_header=None):
        """Reads one FramebufferUpdate into the framebuffer (with decode) and returns its rects as
        (x, y, w, h, encoding); on_header runs as soon as the message has begun."""
        kind, count = struct.unpack(self.e + "BxH", self.recv(4))
        assert kind == 0, "message type %d" % kind
        if on_header:
            on_header()
        rects = []
        for _ in range(count):
            x, y, w, h, enc = struct.unpack(self.e + "HHHHi", self.recv(12))
            rects.append((x, y, w, h, enc))
            if enc == RAW:
                self.put_raw(x, y, w, h, self.recv(w * h * 4))
            elif enc == CORRE and not decode:
                (subrects,) = struct.unpack(self.e + "I", self.recv(4))
                self.recv(4 + subrects * 8)
            elif enc == CORRE:
                self.put_corre(x, y, w, h)
            elif enc == 1:
                sx, sy = struct.unpack(self.e + "HH", self.recv(4))
                self.copy(sx, sy, x, y, w, h)
            elif enc == -350:
                self.recv(102)
            elif enc == -222:
                self.recv(12)
            elif enc != -223:
                raise AssertionError("unexpected encoding %d" % enc)
        return rects

    def put_raw(self, x, y, w, h, data):
        for row in range(h):
            at = ((y + row) * self.width + x) * 4
            self.fb[at:at + w * 4] = data[row * w * 4:(row + 1) * w * 4]

    def fill(self, x, y, w, h, pixel):
        for row in range(h):
            at = ((y + row) * self.width + x) * 4
            self.fb[at:at + w * 4] = pixel * w

    def put_corre(self, x, y, w, h):
        (subrects,) = struct.unpack(self.e + "I", self.recv(4))
        self.fill(x, y, w, h, self.recv(4))
        body = self.recv(subrects * 8)
        for i in range(subrects):
            s = body[i * 8:i * 8 + 8]
            self.fill(x + s[4], y + s[5], s[6], s[7], s[:4])

    def copy(self, sx, sy, x, y, w, h):
        rows = [bytes(self.fb[((sy + r) * self.width + sx) * 4:((sy + r) * self.width + sx + w) * 4]) for r in range(h)]
        for r in range(h):
            at = ((y + r) * self.width + x) * 4
            self.fb[at:at + w * 4] = rows[r]

    def rgb(self, x, y):
        at = (y * self.width + x) * 4
        return (self.fb[at + 2], self.fb[at + 1], self.fb[at])


def find_phase(client, colour_filter):
    """The checkerboard phases whose pictures match a sample of the framebuffer."""
    w, h = client.width, client.height
    sample = [(x, y) for y in range(3, h, 17) for x in range(5, w, 19)]
    return [p for p in range(64)
            if all(client.rgb(x, y) == colour_filter(pattern_pixel(x, y, w, h, p)) for x, y in sample)]


def mismatches(client, colour_filter, phase):
    w, h = client.width, client.height
    bad = []
    for y in range(h):
        for x in range(w):
            want = colour_filter(pattern_pixel(x, y, w, h, phase))
            if client.rgb(x, y) != want:
                bad.append((x, y, client.rgb(x, y), want))
                if len(bad) >= 5:
                    return bad
    return bad


def picture_mismatches(client, colour_filter):
    """Where the framebuffer differs from the filtered pattern at its best-matching phase; [] when it
    is exactly one step of the pattern."""
    candidates = find_phase(client, colour_filter)
    if not candidates:
        return ["no phase of the pattern matches"]
    worst = None
    for p in candidates:
        bad = mismatches(client, colour_filter, p)
        if not bad:
            return []
        worst = worst or bad
    return worst


def identity(rgb):
    return rgb


def covered(rects):
    return {(x, y, w, h) for x, y, w, h, enc in rects if enc == CORRE}


class Server(vytest.ServerProgram):
    def rss_kib(self):
        with open("/proc/%d/status" % self.prog.proc.pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0


class UpdateTest(unittest.TestCase):
    def start(self, *options):
        server = Server(*options)
        self.addCleanup(server.stop)
        return server

    def client(self, server, **kw):
        c = Client(server.port, **kw)
        self.addCleanup(c.close)
        return c

    def test_raw_client_rebuilds_the_pattern_about_ten_times_a_second(self):
        server = self.start("-T")
        c = self.client(server)
        c.request(False)
        rects = c.read_update()
        self.assertEqual(rects, [(0, 0, 800, 600, RAW)])
        self.assertEqual(c.rgb(20, 4), (16, 16, 16))
        self.assertEqual(picture_mismatches(c, identity), [])

        updates = 0
        start = time.monotonic()
        while time.monotonic() - start < 4.0:
            c.request(True)
            if c.read_update():
                updates += 1
        # The pattern moves every 100 ms; each step is sent once, and nothing in between.
        self.assertGreaterEqual(updates, 16)
        self.assertLessEqual(updates, 48)
        self.assertTrue(find_phase(c, identity))

    def test_standard_clients_get_updates_only_on_request_and_pushed_ones_without(self):
        server = self.start("-T", "320x240")
        c = self.client(server)
        c.request(True)
        c.read_update()
        self.assertTrue(c.nothing_within(0.6), "an update came without a request")
        c.request(True)
        self.assertTrue(c.read_update())

        for options, own in ((["-T", "320x240", "-C"], False), (["-T", "320x240", "-z"], True)):
            server = self.start(*options)
            c = self.client(server, own=own)
            c.request(False)
            for _ in range(4):
                self.assertTrue(c.read_update(), options)
            self.assertTrue(find_phase(c, identity), options)

    def test_colour_filters(self):
        cases = [
            (["-n", "50"], night(50)),
            (["-q"], quantize),
            (["-g"], gray(True, True, True)),
            (["-g", "r"], gray(True, False, False)),
            (["-N", "64"], dimming(64, 64, 64)),
            (["-N", "100", "50", "25"], dimming(100, 50, 25)),
            (["-N", "0", "0", "100", "0", "100", "0", "60", "20", "20"], percent_mix([0, 0, 100, 0, 100, 0, 60, 20, 20])),
            (["-N"] + ["1", "0", "0", "0", "0", "0", "0.5", "0", "0", "0", "0", "0.5", "1", "0", "0",
                       "0", "0", "0", "1", "0", "0.1", "-0.2", "0", "0", "1"],
             five_by_five([1, 0, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0.5, 1, 0, 0, 0, 0, 0, 1, 0, 0.1, -0.2, 0, 0, 1])),
        ]
        for options, colour_filter in cases:
            with self.subTest(options=" ".join(options)):
                server = Server("-T", "320x240", *options)
                try:
                    c = Client(server.port)
                    c.request(False)
                    c.read_update()
                    self.assertEqual(picture_mismatches(c, colour_filter), [])
                    c.close()
                finally:
                    server.stop()

    def test_a_large_update_is_cut_at_150_and_the_rest_follows_at_once(self):
        # 2048 x 1536 in CoRRE's 128-pixel pieces is 192 rects: every step of the pattern gives an
        # update of 150 of them. The next request, sent as soon as that update begins, gets the
        # other 42 at once (merged and split again, maybe with a few more pieces around them),
        # unless the pattern has moved on meanwhile (then 150 of the new picture).
        server = self.start("-T", "2048x1536")
        pieces = {(x, y, 128, 128) for x in range(0, 2048, 128) for y in range(0, 1536, 128)}
        c = self.client(server, encodings=(CORRE,))
        c.request(False)
        previous = set()
        rest_at_once = False
        for _ in range(60):
            rects = c.read_update(decode=False, on_header=lambda: c.request(True))
            self.assertLessEqual(len(rects), 150)
            current = covered(rects)
            if len(rects) < 150 and previous and current >= pieces - previous:
                rest_at_once = True
                break
            previous = current
        self.assertTrue(rest_at_once, "the deferred rects waited for the next picture")

    def test_a_client_that_stops_reading_leaves_memory_bounded_and_resumes(self):
        server = self.start("-T", "-C")  # pushed updates in the standard dialect
        c = self.client(server)
        c.request(False)
        for _ in range(3):
            c.read_update()
        before = server.rss_kib()
        time.sleep(10)  # 100 pictures of 1.9 MB each are pushed meanwhile
        grown_mib = (server.rss_kib() - before) / 1024
        self.assertLess(grown_mib, 64, "queued updates grow without bound")
        for _ in range(20):
            c.read_update()
        self.assertEqual(picture_mismatches(c, identity), [])


if __name__ == "__main__":
    unittest.main()
