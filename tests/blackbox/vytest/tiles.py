"""Decoding tiles with the zstd and djpeg programs, and a gray client's picture built from them."""
import struct
import subprocess
import tempfile
import zlib

from .rfb import GRAY_DELTA, GRAY_JPEG, GRAY_LOSSLESS, GRAY_SOLID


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
            assert all(self.block(x, y, w, h, self.exact)), "a delta against JPEG pixels"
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
