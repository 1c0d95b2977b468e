#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz programs into fuzz/corpus/<program>/ (run from anywhere).

Each seed is an ordinary input a well-behaved peer would send, so that the fuzzer starts from the
paths real clients take and mutates outward from there."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def pixel_format(bpp, depth, big, maxes, shifts):
    return struct.pack(">BBBBHHHBBB3x", bpp, depth, big, 1, *maxes, *shifts)


NATIVE = pixel_format(32, 24, 0, (255, 255, 255), (16, 8, 0))
RGB565 = pixel_format(16, 16, 0, (31, 63, 31), (11, 5, 0))
BGR233 = pixel_format(8, 8, 0, (7, 7, 3), (0, 3, 6))
RED_ONLY = pixel_format(8, 8, 0, (255, 0, 0), (0, 0, 0))
BIG24 = pixel_format(32, 24, 1, (255, 255, 255), (0, 8, 16))


class Client:
    """A client's byte stream in one byte order (">" standard, "<" the own dialect)."""

    def __init__(self, order, version=b"RFB 003.008\n"):
        self.o = order
        self.bytes = version
        if version[8:11] in (b"007", b"008", b"889"):
            self.bytes += b"\x01"
        self.bytes += b"\x01"

    def set_format(self, wire):
        # The pixel format's maxima are big-endian in both dialects.
        self.bytes += b"\x00\x00\x00\x00" + wire
        return self

    def encodings(self, *numbers):
        self.bytes += struct.pack(self.o + "BxH", 2, len(numbers))
        self.bytes += b"".join(struct.pack(self.o + "i", n) for n in numbers)
        return self

    def request(self, incremental, x=0, y=0, w=144, h=80):
        self.bytes += struct.pack(self.o + "BBHHHH", 3, incremental, x, y, w, h)
        return self

    def key(self, down, keysym):
        self.bytes += struct.pack(self.o + "BBxxI", 4, down, keysym)
        return self

    def pointer(self, mask, x, y):
        self.bytes += struct.pack(self.o + "BBHH", 5, mask, x, y)
        return self

    def cut_text(self, text):
        self.bytes += struct.pack(self.o + "BxxxI", 6, len(text)) + text
        return self

    def colour_map(self, first, count):
        self.bytes += struct.pack(self.o + "BxHH", 1, first, count) + b"\x00" * (6 * count)
        return self

    def device(self, kind, value):
        self.bytes += bytes([kind, value])
        return self


def standard_seeds():
    s = {}
    s["raw_native"] = (Client(">").set_format(NATIVE).encodings(0).request(0).request(1)
                       .pointer(1, 10, 10).pointer(0, 20, 30).key(1, 0x61).key(0, 0x61).bytes)
    s["hextile_565"] = (Client(">").set_format(RGB565).encodings(5, 1, -223, -239, -232)
                        .request(0).request(1).request(1, 8, 8, 40, 20).bytes)
    s["zrle_233"] = (Client(">").set_format(BGR233).encodings(16, 0, -314, -222)
                     .request(0).cut_text(b"hello, clipboard").request(1).bytes)
    s["corre_zlib_big"] = (Client(">").set_format(BIG24).encodings(4, 6, 8).request(0)
                           .encodings(6).request(0).encodings(8).request(0).bytes)
    s["jpeg_named"] = (Client(">").encodings(21, 23, -350, -26).request(0).request(1)
                       .request(0).bytes)
    s["gray_red_only"] = (Client(">").set_format(RED_ONLY).encodings(25, 26, 27, 28, 16)
                          .request(0).request(1).bytes)
    s["legacy_33"] = (Client(">", b"RFB 003.003\n").encodings(5, 0).request(0).request(1)
                      .colour_map(0, 2).bytes)
    s["version_37"] = Client(">", b"RFB 003.007\n").encodings(0).request(0).bytes
    return s


def own_seeds():
    s = {}
    s["push_raw"] = (Client("<").encodings(0, -239, -232).device(251, 60).pointer(0, 5, 5)
                     .request(0).key(1, 0xFFE1).key(0, 0xFFE1).bytes)
    s["lanes_offer"] = (Client("<").encodings(21, 29, -350, -23).request(0).device(250, 4)
                        .device(250, 0).bytes)
    s["device_bytes"] = (Client("<").encodings(5).device(252, 1).device(253, 40).device(254, 70)
                         .device(251, 120).device(251, 10).request(0).bytes)
    s["gray_tiles"] = (Client("<").set_format(RED_ONLY).encodings(26, 25, 16, -350).request(0)
                       .request(1).cut_text(b"own text").bytes)
    s["hextile_resize"] = (Client("<").set_format(RGB565).encodings(5, -223, -222, 1)
                           .request(0).request(1, 0, 0, 4000, 4000).bytes)
    return s


def lane_seeds():
    token = struct.pack("<Q", 0x1122334455667788)
    greet = lambda body: bytes([len(body)]) + body
    return {
        "one_lane": greet(token + b"\x00"),
        "four_lanes": b"".join(greet(token + bytes([i])) for i in range(4)),
        "stranger": greet(struct.pack("<Q", 7) + b"\x01"),
        "short": greet(token[:5]),
        "long": greet(token + b"\x02extra bytes"),
        "silent": greet(b""),
    }


def tray_seeds():
    lines = {
        "display": b"DISPLAY 1 1584 1184 1 0 150 7 dGFibGV0\nDISPLAY_QUERY\nDISPLAY 0 0 0 0 0\n",
        "levels": b"BACKLIGHT 40\nWARMTH 200\nBACKLIGHT -3\nUSB_QUERY\n",
        "capture": b"CAPTURE_DISPLAY\nCAPTURE_DISPLAY 2\nCAPTURE_DISPLAY \\\\.\\DISPLAY1\nCAPTURE_RESIZE 800 600\n",
        "setup": b"SETUP_CAP\nSETUP_RETRY_CAP\nSETUP_NETWORK\nSETUP_DIRECT\n",
        "stop": b"DISPLAY_QUERY\nSTOP\nDISPLAY_QUERY\n",
        "partial": b"DISPLAY 1 99999 1 0 0\r\nCAPTURE_RESIZE 16384 16384\nWARM",
    }
    return lines


def command_line_seeds():
    args = lambda *a: b"\0".join(a)
    return {
        "tablet": args(b"-z", b"-b", b"-i", b"-R", b"1584", b"1184", b"!", b"-d"),
        "pattern": args(b"-T", b"800", b"600", b"-p", b"5901"),
        "matrix": args(b"-N", b"64", b"50.2", b"57.5", b"-g", b"r", b"b"),
        "scrolling": args(b"-f", b"100", b"50", b"-w", b"3", b"5", b"-r", b"vh", b"-k", b"!"),
        "encoding": args(b"-j", b"75", b"-Q", b"@", b"-c", b"25", b"2", b"-n", b"64", b"--video-hz", b"60"),
        "capture": args(b"--capture", b"dda", b"--fps", b"30", b"--profile", b"-x"),
    }


def write(program, seeds):
    folder = os.path.join(HERE, "corpus", program)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    write("session_standard_fuzzer", standard_seeds())
    write("session_own_fuzzer", own_seeds())
    write("lane_greeting_fuzzer", lane_seeds())
    write("tray_ipc_fuzzer", tray_seeds())
    write("command_line_fuzzer", command_line_seeds())
