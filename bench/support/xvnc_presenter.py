#!/usr/bin/python3
"""The reference's presenter for the end-to-end benchmark: a small X client on Xvnc's display.

Usage: xvnc_presenter.py DISPLAY PICTURE WIDTH HEIGHT LEFT TOP SIDE

PICTURE holds WIDTH x HEIGHT pixels of four bytes (blue, green, red, unused). The client puts the
whole picture on the root window, says "ready", then for each line "N" on its input repaints the
SIDE x SIDE region at (LEFT, TOP) the way the benchmark repaints it on its own monitor (a ramp that
moves with N, N in the first pixel), waits until the server has drawn it (XSync) and answers "ok".
An empty line or the end of its input ends it.
"""
import ctypes
import sys

ZPIXMAP = 2


class XImage(ctypes.Structure):
    pass


def open_x():
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultScreen.argtypes = [ctypes.c_void_p]
    x.XDefaultVisual.restype = ctypes.c_void_p
    x.XDefaultVisual.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XDefaultGC.restype = ctypes.c_void_p
    x.XDefaultGC.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XRootWindow.restype = ctypes.c_ulong
    x.XRootWindow.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XCreateImage.restype = ctypes.POINTER(XImage)
    x.XCreateImage.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_int,
                               ctypes.c_void_p, ctypes.c_uint, ctypes.c_uint, ctypes.c_int, ctypes.c_int]
    x.XPutImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p, ctypes.POINTER(XImage),
                            ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    return x


def region(number, side):
    rows = [bytes([(number * 3 + y) & 0xFF]) * (side * 4) for y in range(side)]
    first = bytes([number & 0xFF, (number >> 8) & 0xFF, (number >> 16) & 0xFF])
    rows[0] = first + rows[0][3:]
    return b"".join(rows)


def main():
    display_name, path = sys.argv[1], sys.argv[2]
    width, height, left, top, side = (int(a) for a in sys.argv[3:8])
    x = open_x()
    display = x.XOpenDisplay(display_name.encode())
    if not display:
        print("no display", flush=True)
        return 1
    screen = x.XDefaultScreen(display)
    visual = x.XDefaultVisual(display, screen)
    gc = x.XDefaultGC(display, screen)
    root = x.XRootWindow(display, screen)
    with open(path, "rb") as f:
        whole = ctypes.create_string_buffer(f.read(), width * height * 4)
    # The images are never destroyed: XDestroyImage would free the buffers Python owns.
    image = x.XCreateImage(display, visual, 24, ZPIXMAP, 0, whole, width, height, 32, 0)
    x.XPutImage(display, root, gc, image, 0, 0, 0, 0, width, height)
    x.XSync(display, 0)
    pixels = ctypes.create_string_buffer(side * side * 4)
    part = x.XCreateImage(display, visual, 24, ZPIXMAP, 0, pixels, side, side, 32, 0)
    print("ready", flush=True)
    for line in sys.stdin:
        line = line.strip()
        if not line:
            break
        ctypes.memmove(pixels, region(int(line), side), side * side * 4)
        x.XPutImage(display, root, gc, part, 0, 0, left, top, side, side)
        x.XSync(display, 0)
        print("ok", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
