"""A real VNC client from the system's packages (gvnccapture, gtk-vnc's capture tool) against the
server program's test pattern over 127.0.0.1: through each standard encoding it decodes (Raw,
Hextile and ZRLE; it has no CoRRE, Zlib or ZlibHex), the picture it saves must be exactly one step
of the pattern. It keeps the server's own pixel format.

gvnccapture asks for its own list of encodings, so a small relay between it and the server replaces
its SetEncodings with the one encoding under test and passes everything else through unchanged."""
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vytest  # noqa: E402

vytest.enter_private_network()

RAW, HEXTILE, ZRLE = vytest.RAW, vytest.HEXTILE, vytest.ZRLE
CAPTURE = shutil.which("gvnccapture")


# ---- A relay that puts one encoding in place of the client's list ----

def pump(source, target):
    try:
        while True:
            data = source.recv(1 << 16)
            if not data:
                break
            target.sendall(data)
    except OSError:
        pass
    try:
        target.shutdown(socket.SHUT_WR)
    except OSError:
        pass


class EncodingRelay:
    """Listens on 127.0.0.1 at a port of the form 5900 + display, for one client of the server."""

    FIXED_SIZES = {0: 20, 3: 10, 4: 8, 5: 6}  # client message type -> length

    def __init__(self, server_port, encoding):
        self.server_port = server_port
        self.encoding = encoding
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        for display in range(10, 100):
            try:
                self.listener.bind(("127.0.0.1", 5900 + display))
                break
            except OSError:
                continue
        self.display = self.listener.getsockname()[1] - 5900
        self.listener.listen(1)
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def close(self):
        self.listener.close()

    def serve(self):
        try:
            client, _ = self.listener.accept()
        except OSError:
            return
        server = vytest.connect(self.server_port)
        with client, server:
            try:
                self.handshake(client, server)
                threading.Thread(target=pump, args=(server, client), daemon=True).start()
                self.relay_messages(client, server)
            except (ConnectionError, OSError):
                pass

    @staticmethod
    def handshake(client, server):
        client.sendall(vytest.recv_exact(server, 12))           # version
        server.sendall(vytest.recv_exact(client, 12))
        count = vytest.recv_exact(server, 1)                    # security types
        client.sendall(count + vytest.recv_exact(server, count[0]))
        server.sendall(vytest.recv_exact(client, 1))
        client.sendall(vytest.recv_exact(server, 4))            # security result
        server.sendall(vytest.recv_exact(client, 1))            # ClientInit
        head = vytest.recv_exact(server, 24)                    # ServerInit
        (name_length,) = struct.unpack(">I", head[20:])
        client.sendall(head + vytest.recv_exact(server, name_length))

    def relay_messages(self, client, server):
        while True:
            kind = vytest.recv_exact(client, 1)[0]
            if kind == 2:
                _, count = struct.unpack(">BH", vytest.recv_exact(client, 3))
                vytest.recv_exact(client, 4 * count)
                server.sendall(struct.pack(">BxHi", 2, 1, self.encoding))
            elif kind == 6:
                head = vytest.recv_exact(client, 7)
                server.sendall(bytes([kind]) + head + vytest.recv_exact(client, struct.unpack(">I", head[3:])[0]))
            else:
                server.sendall(bytes([kind]) + vytest.recv_exact(client, self.FIXED_SIZES[kind] - 1))


# ---- The saved picture ----

def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def read_png(path):
    """Width, height and the RGB bytes of an 8-bit, non-interlaced RGB or RGBA PNG file."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG file"
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour_type, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and interlace == 0 and colour_type in (2, 6), "unexpected PNG layout"
            bpp = 3 if colour_type == 2 else 4
        elif kind == b"IDAT":
            idat += body
    raw = zlib.decompress(idat)
    stride = width * bpp
    rgb = bytearray()
    previous = bytearray(stride)
    for y in range(height):
        at = y * (stride + 1)
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = previous[i]
            c = previous[i - bpp] if i >= bpp else 0
            line[i] = (line[i] + (0, a, b, (a + b) >> 1, paeth(a, b, c))[kind]) & 0xFF
        for x in range(width):
            rgb += line[x * bpp:x * bpp + 3]
        previous = line
    return width, height, rgb


class Picture:
    """What the pattern matcher needs of a client: its size and the colour at a point."""

    def __init__(self, path):
        self.width, self.height, self.pixels = read_png(path)

    def rgb(self, x, y):
        at = (y * self.width + x) * 3
        return tuple(self.pixels[at:at + 3])


class Server(vytest.ServerProgram):
    def chosen_encodings(self, chosen=True):
        """The encodings the server chose since the last call, from its log; when one was chosen, once
        its line has come (it may come after the client's picture)."""
        if chosen and not any("preferred encoding:" in line for line in self.prog.out_lines):
            self.prog.wait_stdout(lambda line: "preferred encoding:" in line, 60)
        self.prog.wait_stdout(lambda line: False, 0.5)
        lines, self.prog.out_lines = self.prog.out_lines, []
        return [int(line.split(":")[1].split()[0]) for line in lines if "preferred encoding:" in line]


@unittest.skipUnless(CAPTURE, "gvnccapture (package gvncviewer) is not installed")
class StandardClientTest(unittest.TestCase):
    def test_gvnccapture_gets_the_exact_picture_through_each_standard_encoding(self):
        server = Server("-T")
        self.addCleanup(server.stop)
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        for name, encoding in (("Raw", RAW), ("Hextile", HEXTILE), ("ZRLE", ZRLE)):
            with self.subTest(encoding=name):
                server.chosen_encodings(chosen=False)
                relay = EncodingRelay(server.port, encoding)
                self.addCleanup(relay.close)
                path = os.path.join(folder.name, "%s.png" % name)
                run = subprocess.run([CAPTURE, "127.0.0.1:%d" % relay.display, path], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
                self.assertEqual(run.returncode, 0, run.stdout.decode(errors="replace"))
                picture = Picture(path)
                self.assertEqual((picture.width, picture.height), (800, 600))
                self.assertEqual(vytest.picture_mismatches(picture, vytest.identity), [])
                self.assertEqual(server.chosen_encodings(), [encoding])


if __name__ == "__main__":
    unittest.main()
