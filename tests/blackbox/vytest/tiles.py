"""Decoding tiles with the zstd and djpeg programs, a gray client's picture built from them, and the
gray client itself."""
import struct
import subprocess
import tempfile
import time
import zlib

from .rfb import (COPY_RECT, DESKTOP_SIZE, GRAY_DELTA, GRAY_JPEG, GRAY_LOSSLESS, GRAY_SOLID, TILE_LANES,
                  UPDATE_MARK, LaneReader, RfbClient)

# 8 bits per pixel, depth 8, little-endian, true colour, red maximum 255 (maxima big-endian), green and
# blue maxima 0, red shift 0.
RED_ONLY_8 = bytes([8, 8, 0, 1, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0])
GRAY_TILES = (GRAY_SOLID, GRAY_LOSSLESS, GRAY_DELTA, GRAY_JPEG)


def run_tool(args, data):
    done = subprocess.run(args, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
    if done.returncode != 0:
        raise AssertionError("%s failed: %s" % (args[0], done.stderr.decode(errors="replace")))
    return done.stdout


def unzstd(body, prefix=None):
    if prefix is None:
        return run_tool(["zstd", "-d", "-q", "-c"], body)
    with tempfile.NamedTemporaryFile() as held:
        held.write(prefix)
        held.flush()
        return run_tool(["zstd", "-d", "-q", "-c", "--patch-from=" + held.name], body)


def djpeg(body):
    """Decodes a JPEG; returns (components, width, height, samples): 1 for gray levels, 3 for RGB."""
    pnm = run_tool(["djpeg", "-pnm"], body)
    fields, at = [], 0
    while len(fields) < 4:  # P5 or P6, width, height, maximum
        while pnm[at:at + 1].isspace():
            at += 1
        end = at
        while not pnm[end:end + 1].isspace():
            end += 1
        fields.append(pnm[at:end])
        at = end
    components = {b"P5": 1, b"P6": 3}.get(fields[0])
    assert components, "not a gray or RGB picture: %r" % fields[0]
    return components, int(fields[1]), int(fields[2]), pnm[at + 1:]


class GrayPicture:
    """A gray client's picture: one level a pixel, and whether each level is exact (from a solid,
    lossless or delta tile) or from a JPEG tile."""

    def __init__(self, width, height):
        self.width = width
        self.plane = bytearray(width * height)
        self.exact = bytearray(width * height)

    def block(self, x, y, w, h, plane=None):
        plane = self.plane if plane is None else plane
        return b"".join(bytes(plane[(y + r) * self.width + x:(y + r) * self.width + x + w]) for r in range(h))

    def store(self, x, y, w, h, levels, exact):
        for r in range(h):
            at = (y + r) * self.width + x
            self.plane[at:at + w] = levels[r * w:(r + 1) * w]
            self.exact[at:at + w] = (b"\x01" if exact else b"\x00") * w

    def copy(self, sx, sy, x, y, w, h):
        rows = [(self.block(sx, sy + r, w, 1), self.block(sx, sy + r, w, 1, self.exact)) for r in range(h)]
        for r, (levels, known) in enumerate(rows):
            at = (y + r) * self.width + x
            self.plane[at:at + w] = levels
            self.exact[at:at + w] = known

    def decode(self, x, y, w, h, enc, body):
        """A gray tile's levels and whether they are exact, read against the picture as it is now."""
        if enc == GRAY_SOLID:
            assert len(body) == 1, "a solid tile of %d bytes" % len(body)
            return body * (w * h), True
        if enc == GRAY_LOSSLESS:
            levels = unzstd(body)
        elif enc == GRAY_DELTA:
            held = self.block(x, y, w, h)
            assert all(self.block(x, y, w, h, self.exact)), "a delta against pixels not held exactly (JPEG or none)"
            assert struct.unpack("<I", body[:4])[0] == zlib.crc32(held), "the delta names other bytes"
            levels = unzstd(body[4:], held)
        elif enc == GRAY_JPEG:
            components, jw, jh, levels = djpeg(body)
            assert (components, jw, jh) == (1, w, h), \
                "JPEG of %dx%d, %d components for a %dx%d tile" % (jw, jh, components, w, h)
            return levels, False
        else:
            raise AssertionError("encoding %d is no gray tile" % enc)
        assert len(levels) == w * h, "%d levels for a %dx%d tile" % (len(levels), w, h)
        return levels, True

    def apply(self, x, y, w, h, enc, body):
        self.store(x, y, w, h, *self.decode(x, y, w, h, enc, body))


class GrayClient(RfbClient):
    """A client of the own client protocol that sets its red-only format before it lists gray tiles (25)
    with the update mark (-350) when asked, DesktopSize when resizable, and tile lanes when it opens
    some, then asks for the first picture. It rebuilds its gray picture from the tiles, in band or
    from its lanes; a DesktopSize starts it again, black and known nowhere, as a client's own
    framebuffer does. A delta tile against pixels it does not hold exactly fails its decoding."""

    def __init__(self, port, mark=True, resizable=False, lanes=0):
        super().__init__(port, encodings=None, own=True)
        self.bpp = 1
        self.picture = GrayPicture(self.width, self.height)
        encodings = (GRAY_SOLID,) + (UPDATE_MARK,) * mark + (DESKTOP_SIZE,) * resizable + (TILE_LANES,) * bool(lanes)
        self.send(self.pixel_format_message(RED_ONLY_8) + self.encodings_message(encodings))
        self.readers = []
        if lanes:
            _, _, lane_port, token = self.read_offer()
            self.readers = [LaneReader(self.open_lane(lane_port, token, n)) for n in range(lanes)]
            self.report(lanes)
        self.request(False)

    def read_update(self, lane_seconds=60):
        """Applies one FramebufferUpdate, with its tiles from the lanes; returns its rects as (x, y, w, h,
        encoding, body), the lanes' tiles among them, and the mark as (update number, checks)."""
        rects, mark = [], None
        for x, y, w, h, enc, body in super().read_update():
            if enc == COPY_RECT:
                sx, sy = struct.unpack("<HH", body)
                self.picture.copy(sx, sy, x, y, w, h)
                body = b""
            elif enc == UPDATE_MARK:
                assert mark is None, "two marks in one update"
                assert all(r[4] == COPY_RECT for r in rects), "the mark comes before the tiles"
                lane_tiles, number = struct.unpack("<HI", body[:6])
                assert lane_tiles == 0 or self.readers, "tiles on lanes that were never opened"
                mark = (number, [struct.unpack("<HHHHI", body[6 + i * 12:18 + i * 12]) for i in range(8)])
                rects += self.lane_tiles(number, lane_tiles & 0x7FFF, lane_seconds)
                continue
            elif enc == DESKTOP_SIZE:
                self.width, self.height = w, h
                self.picture = GrayPicture(w, h)
            elif enc in GRAY_TILES:
                self.picture.apply(x, y, w, h, enc, body)
            else:
                raise AssertionError("unexpected encoding %d" % enc)
            rects.append((x, y, w, h, enc, body))
        return rects, mark

    def lane_tiles(self, number, count, seconds):
        """The count tiles of update number from the lanes, applied, as they arrive."""
        deadline = time.monotonic() + seconds
        while True:
            tiles = [t for r in self.readers for t in r.taken() if t[0] == number]
            if len(tiles) >= count:
                break
            assert time.monotonic() < deadline, "update %d: %d of %d lane tiles came" % (number, len(tiles), count)
            time.sleep(0.01)
        assert len(tiles) == count, "update %d: %d lane tiles, %d marked" % (number, len(tiles), count)
        for _, x, y, w, h, enc, payload in tiles:
            self.picture.apply(x, y, w, h, enc, payload)
        return [(x, y, w, h, enc, payload) for _, x, y, w, h, enc, payload in tiles]
