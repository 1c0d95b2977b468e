"""Client pixel formats and the encodings a test client decodes into its 32-bit framebuffer (B, G, R, X):
Raw, CopyRect, CoRRE and ZRLE come from RfbClient; this adds pixels of any true-colour format, Hextile
and Zlib, and what a framebuffer of each format shows of a picture."""
import array
import struct
import sys
import zlib

from .rfb import HEXTILE, RAW, ZLIB, RfbClient


class PixelFormat:
    """A true-colour pixel format: its SetPixelFormat body (None for the server's own 32-bit BGRX), and
    how a pixel of it becomes the framebuffer's B, G, R, X. A channel of maximum m shows level q as
    q * 255 / m rounded; the server keeps an 8-bit level's top bits, c * (m + 1) / 256."""

    def __init__(self, name, bpp=32, big_endian=False, maxima=(255, 255, 255), shifts=(16, 8, 0), native=False):
        self.name = name
        self.bpp = bpp
        self.big_endian = big_endian
        self.maxima = maxima
        self.shifts = shifts
        self.message = None if native else struct.pack(">BBBBHHHBBB3x", bpp, 24 if bpp == 32 else bpp,
                                                       int(big_endian), 1, *maxima, *shifts)
        # Per channel (B, G, R): the 8-bit level the framebuffer shows for each source level.
        self.shown = [bytes(self._expand(self._quantise(c, m), m) for c in range(256))
                      for m in reversed(maxima)]
        self._table = None

    @staticmethod
    def _quantise(level, maximum):
        return level * (maximum + 1) // 256

    @staticmethod
    def _expand(q, maximum):
        return (q * 255 + maximum // 2) // maximum

    def step(self):
        """The largest step between two levels the format can show."""
        return max((255 + m - 1) // m for m in self.maxima)

    def expected(self, bgra):
        """The framebuffer bytes that show a B, G, R, A picture in this format."""
        out = bytearray(len(bgra))
        for i in range(3):
            out[i::4] = bytes(bgra[i::4]).translate(self.shown[i])
        return out

    def _values_table(self):
        if self._table is None:
            rmax, gmax, bmax = self.maxima
            rs, gs, bs = self.shifts
            entries = []
            for v in range(1 << self.bpp):
                r, g, b = (v >> rs) & rmax, (v >> gs) & gmax, (v >> bs) & bmax
                entries.append(bytes((self._expand(b, bmax), self._expand(g, gmax), self._expand(r, rmax), 0)))
            self._table = entries
        return self._table

    def to_bgrx(self, data):
        """Pixels of this format as framebuffer bytes."""
        if self.bpp == 32:
            # Channels of 8 bits on byte boundaries: each is one byte of the pixel.
            out = bytearray(len(data))
            for i, shift in enumerate(reversed(self.shifts)):
                at = 3 - shift // 8 if self.big_endian else shift // 8
                out[i::4] = data[at::4]
            return out
        table = self._values_table()
        if self.bpp == 8:
            return b"".join(map(table.__getitem__, data))
        values = array.array("H", data)
        if self.big_endian != (sys.byteorder == "big"):
            values.byteswap()
        return b"".join(map(table.__getitem__, values))


NATIVE32 = PixelFormat("32-bit", native=True)
BIG_ENDIAN32 = PixelFormat("32-bit big-endian", big_endian=True)
RGB565 = PixelFormat("16-bit 565", bpp=16, maxima=(31, 63, 31), shifts=(11, 5, 0))
BGR233 = PixelFormat("8-bit 233", bpp=8, maxima=(7, 7, 3), shifts=(0, 3, 6))


class FormatClient(RfbClient):
    """An RfbClient in a PixelFormat of its own, which also decodes Hextile and Zlib."""

    def __init__(self, port, pixel_format, encodings, own=False, timeout=30.0):
        super().__init__(port, encodings=None, own=own, framebuffer=True, timeout=timeout)
        self.format = pixel_format
        if pixel_format.message:
            self.set_pixel_format(pixel_format.message)
        self.set_encodings(list(encodings))
        self.zlib_stream = None

    def read_body(self, w, h, enc):
        if enc == HEXTILE and not self.own:
            return self.read_hextile(w, h)
        if enc == ZLIB and not self.own:
            if self.zlib_stream is None:
                self.zlib_stream = zlib.decompressobj()
            return self.format.to_bgrx(self.zlib_stream.decompress(self.length_prefixed()))
        body = super().read_body(w, h, enc)
        return self.format.to_bgrx(body) if enc == RAW else body

    def decode(self, x, y, w, h, enc, body):
        if enc in (HEXTILE, ZLIB) and not self.own:
            self.put_raw(x, y, w, h, body)
            return
        super().decode(x, y, w, h, enc, body)

    def read_hextile(self, w, h):
        """A Hextile rectangle read from the stream, as framebuffer bytes of w x h."""
        out = bytearray(w * h * 4)
        pixel = lambda: self.format.to_bgrx(self.recv(self.bpp))
        background = foreground = bytes(4)
        for ty in range(0, h, 16):
            for tx in range(0, w, 16):
                tw, th = min(16, w - tx), min(16, h - ty)
                kind = self.recv(1)[0]
                if kind & 1:
                    tile = self.format.to_bgrx(self.recv(tw * th * self.bpp))
                    for r in range(th):
                        at = ((ty + r) * w + tx) * 4
                        out[at:at + tw * 4] = tile[r * tw * 4:(r + 1) * tw * 4]
                    continue
                if kind & 2:
                    background = pixel()
                if kind & 4:
                    foreground = pixel()
                self._fill(out, w, tx, ty, tw, th, background)
                count = self.recv(1)[0] if kind & 8 else 0
                for _ in range(count):
                    colour = pixel() if kind & 16 else foreground
                    xy, wh = self.recv(2)
                    self._fill(out, w, tx + (xy >> 4), ty + (xy & 15), (wh >> 4) + 1, (wh & 15) + 1, colour)
        return bytes(out)

    @staticmethod
    def _fill(out, width, x, y, w, h, colour):
        for r in range(h):
            at = ((y + r) * width + x) * 4
            out[at:at + w * 4] = colour * w
