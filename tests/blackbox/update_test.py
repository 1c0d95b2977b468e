"""Framebuffer updates of the server program on its test pattern, read by a small RFB client over
127.0.0.1: the picture rebuilt exactly, the update rate, request-response and pushed updates, the
colour filters, the 150-rectangle cut and a client that stops reading for a while."""
import os
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vytest  # noqa: E402

vytest.enter_private_network()

RAW, CORRE = vytest.RAW, vytest.CORRE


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


def covered(rects):
    return {(x, y, w, h) for x, y, w, h, enc, _ in rects if enc == CORRE}


def picture_client(port, encodings=(RAW,), own=False):
    """A client in the native pixel format that rebuilds the picture from Raw, CoRRE and CopyRect."""
    return vytest.RfbClient(port, encodings, own=own, framebuffer=True)


class UpdateTest(unittest.TestCase):
    def start(self, *options, env=None):
        server = vytest.ServerProgram(*options, env=env)
        self.addCleanup(server.stop)
        return server

    def client(self, server, **kw):
        c = picture_client(server.port, **kw)
        self.addCleanup(c.close)
        return c

    def test_raw_client_rebuilds_the_pattern_about_ten_times_a_second(self):
        server = self.start("-T")
        c = self.client(server)
        c.request(False)
        rects = c.read_update()
        self.assertEqual([r[:5] for r in rects], [(0, 0, 800, 600, RAW)])
        self.assertEqual(c.rgb(20, 4), (16, 16, 16))
        self.assertEqual(vytest.picture_mismatches(c, vytest.identity), [])

        # The pattern moves every 100 ms; each step is sent once, and nothing in between: sixteen
        # updates span at least fifteen steps, however fast the machine.
        updates = 0
        start = time.monotonic()
        while updates < 16:
            c.request(True)
            if c.read_update():
                updates += 1
        self.assertGreaterEqual(time.monotonic() - start, 1.2)
        self.assertTrue(vytest.find_phase(c, vytest.identity))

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
            self.assertTrue(vytest.find_phase(c, vytest.identity), options)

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
                server = vytest.ServerProgram("-T", "320x240", *options)
                try:
                    c = picture_client(server.port)
                    c.request(False)
                    c.read_update()
                    self.assertEqual(vytest.picture_mismatches(c, colour_filter), [])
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
        # Pushed updates in the standard dialect; the resident memory counts what the server holds.
        server = self.start("-T", "-C", env=vytest.measured_memory_env())
        c = self.client(server)
        c.request(False)
        for _ in range(3):
            c.read_update()
        before = server.rss_kib()
        # 100 pictures of 1.9 MB each are pushed meanwhile: a second client, which reads, counts them.
        watcher = self.client(server)
        watcher.request(False)
        for _ in range(100):
            watcher.read_update(decode=False)
        watcher.close()
        grown_mib = (server.rss_kib() - before) / 1024
        self.assertLess(grown_mib, 64, "queued updates grow without bound")
        for _ in range(20):
            c.read_update()
        self.assertEqual(vytest.picture_mismatches(c, vytest.identity), [])


if __name__ == "__main__":
    unittest.main()
