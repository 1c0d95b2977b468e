"""The RFB client of every test: the handshake, messages, updates into a framebuffer, and the tile
lanes of the own client protocol."""
import select
import socket
import struct
import threading
import time
import zlib

from .formats import NATIVE32, PixelFormat
from .programs import BufferedReader, connect, recv_exact

# Encoding numbers of update rectangles, and the pseudo-encodings a client lists.
RAW, COPY_RECT, CORRE, HEXTILE, ZLIB, ZLIBHEX, ZRLE = 0, 1, 4, 5, 6, 8, 16
JPEG, NEW_NAMED_TILE, NAMED_TILE = 21, 22, 23
GRAY_SOLID, GRAY_LOSSLESS, GRAY_DELTA, GRAY_JPEG = 25, 26, 27, 28
TILE_LANES = 29
DESKTOP_SIZE, SCREEN_LAYOUT, POINTER_POS = -223, -222, -232
RICH_CURSOR, CURSOR_WITH_ALPHA, UPDATE_MARK = -239, -314, -350
RFB_VERSION = b"RFB 003.008\n"


def rfb_security(sock, version=RFB_VERSION):
    """The version and security steps of the handshake with security type None, up to the client's
    choice (an RFB 3.3 client has none to make). Returns the minor version the client claimed."""
    if recv_exact(sock, 12) != RFB_VERSION:
        raise AssertionError("not an RFB 3.8 server")
    sock.sendall(version)
    minor = int(version[8:11]) if version.startswith(b"RFB ") else 8
    if minor < 7:
        recv_exact(sock, 4)
    else:
        count = recv_exact(sock, 1)[0]
        recv_exact(sock, count)
        sock.sendall(b"\x01")
    return minor


def rfb_handshake(sock, little=False):
    """The client's side of the RFB 3.8 handshake with security type None up to the end of
    ServerInit (integers little-endian in the own client protocol). Returns (width, height)."""
    e = "<" if little else ">"
    rfb_security(sock)
    if recv_exact(sock, 4) != b"\0\0\0\0":
        raise AssertionError("security type None refused")
    sock.sendall(b"\x01")
    width, height = struct.unpack(e + "HH", recv_exact(sock, 4))
    recv_exact(sock, 16)
    (name_length,) = struct.unpack(e + "I", recv_exact(sock, 4))
    recv_exact(sock, name_length)
    return width, height


class RfbClient:
    """A client past the handshake, integers little-endian in the own client protocol. It sends its
    pixel format (when given: a PixelFormat or a SetPixelFormat body) and its encodings (when given,
    even none) at once. Its messages exist as bytes (the *_message methods, for tests that send several
    in one write) and as sends. It reads every rectangle the server writes; with a framebuffer (the
    client's pixels as they come: B, G, R, X in the native format), updates bring their Raw, CopyRect,
    Hextile and Zlib rectangles into it, and at 32 bits a pixel their CoRRE and ZRLE ones too; shown()
    is what it shows, in any format."""

    def __init__(self, port, encodings=None, own=False, pixel_format=None, framebuffer=False, timeout=30.0,
                 sock=None):
        """sock: a connected stream to use instead of a TCP connection to port (the USB cable's relay)."""
        self.sock = sock or connect(port, timeout=timeout)
        self.sock.settimeout(timeout)
        self.timeout = timeout
        self.own = own
        self.e = "<" if own else ">"
        self.reader = BufferedReader(self.sock)
        self.width, self.height = rfb_handshake(self.sock, own)
        self.format = NATIVE32
        self.bpp = 4
        self.zrle_stream = None
        self.zlib_stream = None
        self.fb = bytearray(self.width * self.height * 4) if framebuffer else None
        # The last update's mark: (lane tiles, update number, checks as (x, y, w, h, CRC-32)).
        self.mark = None
        self.lanes = []
        if pixel_format is not None:
            self.set_pixel_format(pixel_format)
        if encodings is not None:
            self.set_encodings(encodings)

    def close(self):
        for lane in self.lanes:
            lane.close()
        self.sock.close()

    # -- Messages --

    def send(self, data):
        self.sock.sendall(data)

    def pixel_format_message(self, fmt):
        return b"\x00\x00\x00\x00" + fmt

    def encodings_message(self, numbers):
        return struct.pack(self.e + "BxH", 2, len(numbers)) + b"".join(struct.pack(self.e + "i", n) for n in numbers)

    def request_message(self, incremental=False, x=0, y=0, w=None, h=None):
        w = self.width if w is None else w
        h = self.height if h is None else h
        return struct.pack(self.e + "BBHHHH", 3, int(incremental), x, y, w, h)

    def cut_text_message(self, data):
        if isinstance(data, str):  # Latin-1 for standard clients, UTF-8 in the own protocol
            data = data.encode("utf-8" if self.own else "latin-1")
        return struct.pack(self.e + "BxxxI", 6, len(data)) + data

    def key_message(self, keysym, down):
        return struct.pack(self.e + "BBxxI", 4, int(down), keysym)

    def pointer_message(self, x, y, mask=0):
        return struct.pack(self.e + "BBHH", 5, mask, x, y)

    def key(self, keysym, down):
        self.send(self.key_message(keysym, down))

    def pointer(self, x, y, mask=0):
        self.send(self.pointer_message(x, y, mask))

    def set_pixel_format(self, fmt):
        """fmt: a PixelFormat or a SetPixelFormat body; the server's own format without a body is kept
        without saying so. Pixels read afterwards have its size; the framebuffer starts again, black,
        in it."""
        self.format = PixelFormat.of(fmt)
        if self.format.message:
            self.send(self.pixel_format_message(self.format.message))
        self.bpp = self.format.size
        if self.fb is not None:
            self.fb = bytearray(self.width * self.height * self.bpp)

    def set_encodings(self, numbers):
        self.send(self.encodings_message(numbers))

    def request(self, incremental=False, x=0, y=0, w=None, h=None):
        """A FramebufferUpdateRequest, by default for the whole framebuffer."""
        self.send(self.request_message(incremental, x, y, w, h))

    # -- Reading --

    def recv(self, n):
        return self.reader.recv(n)

    def nothing_within(self, seconds):
        if self.reader.buf:
            return False
        self.sock.settimeout(seconds)
        try:
            return self.sock.recv(1, socket.MSG_PEEK) == b""
        except socket.timeout:
            return True
        finally:
            self.sock.settimeout(self.timeout)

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

    def drain_for(self, seconds):
        """Asks for an update every 30 ms and throws away what comes; returns the number of bytes."""
        received = len(self.reader.buf)
        self.reader.buf.clear()
        end = time.monotonic() + seconds
        next_request = 0.0
        while time.monotonic() < end:
            if time.monotonic() >= next_request:
                self.request(True)
                next_request = time.monotonic() + 0.03
            readable, _, _ = select.select([self.sock], [], [], 0.03)
            if readable:
                chunk = self.sock.recv(1 << 20)
                if not chunk:
                    raise ConnectionError("server closed the connection")
                received += len(chunk)
        return received

    def length_prefixed(self):
        (length,) = struct.unpack(self.e + "I", self.recv(4))
        return self.recv(length)

    def read_cut_text(self):
        """The next server message, which must be ServerCutText; returns its text bytes."""
        kind = self.recv(1)[0]
        assert kind == 3, "message type %d" % kind
        self.recv(3)
        return self.length_prefixed()

    def read_body(self, w, h, enc):
        """What follows a rectangle's header: the pixels, the CoRRE count, background and subrects,
        the CopyRect source, a cursor shape, a mark, a named tile's id (and a new one's JPEG), or, in
        the own client protocol, a tile-set payload without its length."""
        if enc == RAW:
            return self.recv(w * h * self.bpp)
        if enc == COPY_RECT:
            return self.recv(4)
        if enc == CORRE:
            head = self.recv(4)
            (subrects,) = struct.unpack(self.e + "I", head)
            return head + self.recv(self.bpp + subrects * (self.bpp + 4))
        if enc == CURSOR_WITH_ALPHA:
            return self.recv(4 + w * h * 4)
        if enc == RICH_CURSOR:
            return self.recv(w * h * self.bpp + h * ((w + 7) // 8))
        if enc == UPDATE_MARK:
            return self.recv(102)
        if enc == SCREEN_LAYOUT:
            return self.recv(12)
        if enc in (DESKTOP_SIZE, POINTER_POS):
            return b""
        if enc == NAMED_TILE:
            return self.recv(8)
        if enc == NEW_NAMED_TILE and self.own:
            return self.recv(8) + self.length_prefixed()
        if enc == HEXTILE:
            return self.read_hextile(w, h)
        if enc in (ZRLE, ZLIB, JPEG):  # these say their payload's length in the standard protocol too
            return self.length_prefixed()
        if self.own:  # only the own client protocol tells a tile set's payload length
            return self.length_prefixed()
        raise AssertionError("unexpected encoding %d" % enc)

    def read_update(self, decode=None, on_header=None):
        """Reads one FramebufferUpdate and returns its rects as (x, y, w, h, encoding, body); on_header
        runs as soon as the message has begun. decode (by default, when the client has a
        framebuffer) brings the rects into the framebuffer."""
        kind, count = struct.unpack(self.e + "BxH", self.recv(4))
        assert kind == 0, "message type %d" % kind
        if on_header:
            on_header()
        decode = self.fb is not None if decode is None else decode
        self.mark = None
        rects = []
        for _ in range(count):
            x, y, w, h, enc = struct.unpack(self.e + "HHHHi", self.recv(12))
            body = self.read_body(w, h, enc)
            rects.append((x, y, w, h, enc, body))
            if enc == UPDATE_MARK:
                checks = [struct.unpack(self.e + "HHHHI", body[6 + i * 12:18 + i * 12]) for i in range(8)]
                self.mark = struct.unpack(self.e + "HI", body[:6]) + (checks,)
            if decode:
                self.decode(x, y, w, h, enc, body)
        return rects

    def decode(self, x, y, w, h, enc, body):
        if enc == RAW:
            self.put_raw(x, y, w, h, body)
        elif enc == CORRE:
            (subrects,) = struct.unpack(self.e + "I", body[:4])
            self.fill(x, y, w, h, body[4:8])
            for i in range(subrects):
                s = body[8 + i * 8:16 + i * 8]
                self.fill(x + s[4], y + s[5], s[6], s[7], s[:4])
        elif enc == COPY_RECT:
            sx, sy = struct.unpack(self.e + "HH", body)
            self.copy(sx, sy, x, y, w, h)
        elif enc == ZRLE:
            self.decode_zrle(x, y, w, h, body)
        elif enc == HEXTILE:
            self.decode_hextile(x, y, w, h, body)
        elif enc == ZLIB:
            if self.zlib_stream is None:
                self.zlib_stream = zlib.decompressobj()
            self.put_raw(x, y, w, h, self.zlib_stream.decompress(body))
        elif enc == DESKTOP_SIZE:
            # The picture of the new size comes in the updates that follow.
            self.width, self.height = w, h
            self.fb = bytearray(w * h * self.bpp)

    @staticmethod
    def hextile_tiles(w, h):
        return ((tx, ty, min(16, w - tx), min(16, h - ty)) for ty in range(0, h, 16) for tx in range(0, w, 16))

    def read_hextile(self, w, h):
        """A Hextile rectangle's bytes, tile by tile: its length is known only from its contents."""
        body = bytearray()
        for _, _, tw, th in self.hextile_tiles(w, h):
            kind = self.recv(1)[0]
            body.append(kind)
            if kind & 1:
                body += self.recv(tw * th * self.bpp)
                continue
            body += self.recv(self.bpp * (bool(kind & 2) + bool(kind & 4)))
            if kind & 8:
                count = self.recv(1)[0]
                body.append(count)
                body += self.recv(count * (2 + (self.bpp if kind & 16 else 0)))
        return bytes(body)

    def decode_hextile(self, x, y, w, h, body):
        at, background, foreground = 0, None, None

        def take(n):
            nonlocal at
            at += n
            return body[at - n:at]

        for tx, ty, tw, th in self.hextile_tiles(w, h):
            kind = take(1)[0]
            if kind & 1:
                self.put_raw(x + tx, y + ty, tw, th, take(tw * th * self.bpp))
                continue
            if kind & 2:
                background = take(self.bpp)
            if kind & 4:
                foreground = take(self.bpp)
            self.fill(x + tx, y + ty, tw, th, background)
            for _ in range(take(1)[0] if kind & 8 else 0):
                colour = take(self.bpp) if kind & 16 else foreground
                xy, wh = take(2)
                self.fill(x + tx + (xy >> 4), y + ty + (xy & 15), (wh >> 4) + 1, (wh & 15) + 1, colour)
        assert at == len(body), "Hextile rectangle left %d bytes" % (len(body) - at)

    def decode_zrle(self, x, y, w, h, body):
        """ZRLE at 32 bits a pixel whose colours lie in the low three bytes: each pixel comes as those
        three bytes, and the connection keeps one zlib stream throughout."""
        assert self.bpp == 4, "ZRLE is decoded at 32 bits a pixel only"
        if self.zrle_stream is None:
            self.zrle_stream = zlib.decompressobj()
        data = self.zrle_stream.decompress(body)
        at = 0

        def take(n):
            nonlocal at
            at += n
            return data[at - n:at]

        def pixel():
            cpixel = take(3)
            return b"\x00" + cpixel if self.format.big_endian else cpixel + b"\x00"

        def run_length():
            length = 1
            while True:
                byte = take(1)[0]
                length += byte
                if byte != 255:
                    return length

        for ty in range(y, y + h, 64):
            for tx in range(x, x + w, 64):
                tw, th = min(64, x + w - tx), min(64, y + h - ty)
                kind = take(1)[0]
                if kind == 0:
                    self.put_raw(tx, ty, tw, th, b"".join(pixel() for _ in range(tw * th)))
                elif kind == 1:
                    self.fill(tx, ty, tw, th, pixel())
                elif 2 <= kind <= 16:
                    palette = [pixel() for _ in range(kind)]
                    bits = 1 if kind == 2 else 2 if kind <= 4 else 4
                    rows = []
                    for _ in range(th):
                        packed = take((tw * bits + 7) // 8)
                        rows.append(b"".join(
                            palette[(packed[i * bits // 8] >> (8 - bits - i * bits % 8)) & ((1 << bits) - 1)]
                            for i in range(tw)))
                    self.put_raw(tx, ty, tw, th, b"".join(rows))
                elif kind == 128 or kind >= 130:
                    palette = [pixel() for _ in range(kind - 128)]
                    out = []
                    while len(out) < tw * th:
                        if kind == 128:
                            out += [pixel()] * run_length()
                            continue
                        index = take(1)[0]
                        out += [palette[index & 127]] * (run_length() if index & 128 else 1)
                    self.put_raw(tx, ty, tw, th, b"".join(out))
                else:
                    raise AssertionError("ZRLE sub-encoding %d" % kind)
        assert at == len(data), "ZRLE rectangle left %d bytes" % (len(data) - at)

    def put_raw(self, x, y, w, h, data):
        line = w * self.bpp
        for row in range(h):
            at = ((y + row) * self.width + x) * self.bpp
            self.fb[at:at + line] = data[row * line:(row + 1) * line]

    def fill(self, x, y, w, h, pixel):
        for row in range(h):
            at = ((y + row) * self.width + x) * self.bpp
            self.fb[at:at + w * self.bpp] = pixel * w

    def copy(self, sx, sy, x, y, w, h):
        line = w * self.bpp
        rows = [bytes(self.fb[((sy + r) * self.width + sx) * self.bpp:((sy + r) * self.width + sx) * self.bpp + line])
                for r in range(h)]
        for r in range(h):
            at = ((y + r) * self.width + x) * self.bpp
            self.fb[at:at + line] = rows[r]

    def shown(self):
        """The framebuffer as the B, G, R, X levels (X 0) the client shows."""
        return self.format.shown(self.fb)

    def rgb(self, x, y):
        at = (y * self.width + x) * 4
        return (self.fb[at + 2], self.fb[at + 1], self.fb[at])

    # -- Tile lanes (own client protocol) --

    def read_offer(self):
        offer = self.recv(12)
        count, port, token = struct.unpack("<BHQ", offer[1:])
        return offer, count, port, token

    def open_lane(self, port, token, number):
        lane = connect(port, timeout=30.0)
        lane.sendall(struct.pack("<QB", token, number))
        self.lanes.append(lane)
        return lane

    def report(self, count):
        self.send(bytes([250, count]))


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
                header = recv_exact(self.sock, 20)
                fields = struct.unpack("<IHHHHiI", header)
                payload = recv_exact(self.sock, fields[6]) if fields[6] else b""
                with self.lock:
                    self.tiles.append(fields[:6] + (payload,))
        except (OSError, ConnectionError):
            self.closed = True

    def taken(self):
        with self.lock:
            return list(self.tiles)

