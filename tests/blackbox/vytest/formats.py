"""Client pixel formats of true colour, and what a client in one shows of a picture. A client keeps its
framebuffer in its own pixels (RfbClient); a test compares what those show, as 8-bit levels, with what
its format shows of the picture, so that one comparison serves every format."""
import struct

# The SetPixelFormat body: bits a pixel, depth, big-endian, true colour, maxima and shifts of red,
# green and blue.
LAYOUT = ">BBBBHHHBBB3x"


class PixelFormat:
    """A true-colour pixel format: its SetPixelFormat body (None for the server's own 32-bit BGRX, which
    a client keeps without saying so), and the 8-bit level a client in it shows of each channel. A
    channel of maximum m shows value q as q * 255 / m rounded (and none at maximum 0); the server keeps
    an 8-bit level's top bits, c * (m + 1) / 256."""

    def __init__(self, name, bpp=32, big_endian=False, maxima=(255, 255, 255), shifts=(16, 8, 0), native=False):
        self.name = name
        self.bpp = bpp
        self.size = bpp // 8
        self.big_endian = big_endian
        self.maxima = maxima
        self.shifts = shifts
        self.message = None if native else struct.pack(LAYOUT, bpp, 24 if bpp == 32 else bpp, int(big_endian), 1,
                                                       *maxima, *shifts)
        # Per channel (B, G, R): the 8-bit level a client shows for each 8-bit level of a picture.
        self.levels = [bytes(self._expand(self._quantise(c, m), m) for c in range(256)) for m in reversed(maxima)]
        self._tables = {}

    @classmethod
    def of(cls, fmt):
        """fmt when it is a PixelFormat, else the one a SetPixelFormat body describes (which it sends as
        it is)."""
        if isinstance(fmt, cls):
            return fmt
        bpp, _, big_endian, _, *fields = struct.unpack(LAYOUT, fmt)
        read = cls("%d-bit" % bpp, bpp, bool(big_endian), tuple(fields[:3]), tuple(fields[3:]))
        read.message = bytes(fmt)
        return read

    @staticmethod
    def _quantise(level, maximum):
        return level * (maximum + 1) // 256

    @staticmethod
    def _expand(q, maximum):
        return (q * 255 + maximum // 2) // maximum if maximum else 0

    def step(self):
        """The largest step between two levels the format can show."""
        return max((255 + m - 1) // m for m in self.maxima)

    def expected(self, bgra):
        """The B, G, R, X levels (X 0) a client in this format shows of a B, G, R, A picture."""
        out = bytearray(len(bgra))
        for i in range(3):
            out[i::4] = bytes(bgra[i::4]).translate(self.levels[i])
        return out

    def shown(self, pixels):
        """The B, G, R, X levels (X 0) a client shows of its pixels of this format; unused bits show
        nothing."""
        if self.bpp == 32:
            # Channels of 8 bits on byte boundaries: each is one byte of the pixel.
            out = bytearray(len(pixels))
            for i, shift in enumerate(reversed(self.shifts)):
                at = 3 - shift // 8 if self.big_endian else shift // 8
                out[i::4] = pixels[at::4]
            return out
        # Byte by byte through tables, as a pixel-by-pixel loop would take seconds a frame: each byte of
        # a pixel gives a channel the bits it holds, the bits are joined across the bytes as one large
        # number, and the channel's value is shown as its level.
        planes = [bytes(pixels[i::self.size]) for i in range(self.size)]
        if self.big_endian:
            planes.reverse()
        out = bytearray(len(pixels) // self.size * 4)
        for i, (maximum, shift) in enumerate(zip(reversed(self.maxima), reversed(self.shifts))):
            value = 0
            for at, plane in enumerate(planes):
                value |= int.from_bytes(plane.translate(self._bits_table(at, maximum, shift)), "big")
            out[i::4] = value.to_bytes(len(planes[0]), "big").translate(self._levels_table(maximum))
        return out

    def _bits_table(self, byte, maximum, shift):
        """For each value of a pixel's byte'th byte (from the least significant), the bits of a channel
        it holds, in place."""
        key = ("bits", byte, maximum, shift)
        if key not in self._tables:
            self._tables[key] = bytes(((v << 8 * byte) >> shift) & maximum for v in range(256))
        return self._tables[key]

    def _levels_table(self, maximum):
        key = ("levels", maximum)
        if key not in self._tables:
            self._tables[key] = bytes(self._expand(q, maximum) if q <= maximum else 0 for q in range(256))
        return self._tables[key]


NATIVE32 = PixelFormat("32-bit", native=True)
BIG_ENDIAN32 = PixelFormat("32-bit big-endian", big_endian=True)
RGB565 = PixelFormat("16-bit 565", bpp=16, maxima=(31, 63, 31), shifts=(11, 5, 0))
BGR233 = PixelFormat("8-bit 233", bpp=8, maxima=(7, 7, 3), shifts=(0, 3, 6))


def wrong_pixels(shown, wanted):
    """The indices of the pixels (B, G, R, X rows) whose colour in shown is not the one in wanted."""
    if len(shown) == len(wanted) and all(shown[i::4] == wanted[i::4] for i in range(3)):
        return []
    return [at // 4 for at in range(0, len(wanted), 4) if shown[at:at + 3] != wanted[at:at + 3]]
