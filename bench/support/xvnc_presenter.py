#!/usr/bin/python3
"""The reference's presenter for the end-to-end benchmark: a small X client on Xvnc's display.

Usage: xvnc_presenter.py DISPLAY PICTURE WIDTH HEIGHT LEFT TOP SIDE REGIONS

PICTURE holds WIDTH x HEIGHT pixels of four bytes (blue, green, red, unused); REGIONS holds pictures
of SIDE x SIDE such pixels, one after another. The client puts the whole picture on the root window,
says "ready", then for each line "N" on its input repaints the SIDE x SIDE region at (LEFT, TOP) the
way the benchmark repaints it on its own monitor (region picture N modulo their count, N in the first
pixel), waits until the server has drawn it (XSync) and answers "ok". An empty line or the end of its
input ends it.

The region goes to the server through shared memory (MIT-SHM), as a desktop's programs hand it their
pictures: a picture sent down the X connection costs the server several milliseconds of reading, which
would count as its work per present while ours reads the monitor's pixels from memory.
"""
import ctypes
import sys

ZPIXMAP = 2
IPC_PRIVATE = 0
IPC_CREAT = 0o1000
IPC_RMID = 0


class XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage: those this client sets.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p)]


class ShmSegment(ctypes.Structure):
    _fields_ = [("shmseg", ctypes.c_ulong), ("shmid", ctypes.c_int), ("shmaddr", ctypes.c_void_p),
                ("readOnly", ctypes.c_int)]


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


def open_shm():
    ext = ctypes.CDLL("libXext.so.6")
    ext.XShmQueryExtension.argtypes = [ctypes.c_void_p]
    ext.XShmCreateImage.restype = ctypes.POINTER(XImage)
    ext.XShmCreateImage.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_void_p,
                                    ctypes.POINTER(ShmSegment), ctypes.c_uint, ctypes.c_uint]
    ext.XShmAttach.argtypes = [ctypes.c_void_p, ctypes.POINTER(ShmSegment)]
    ext.XShmPutImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p, ctypes.POINTER(XImage),
                                 ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                 ctypes.c_uint, ctypes.c_int]
    libc = ctypes.CDLL("libc.so.6")
    libc.shmget.argtypes = [ctypes.c_int, ctypes.c_size_t, ctypes.c_int]
    libc.shmat.restype = ctypes.c_void_p
    libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
    libc.shmctl.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_void_p]
    return ext, libc


def region(regions, number, side):
    size = side * side * 4
    at = (number % (len(regions) // size)) * size
    first = bytes([number & 0xFF, (number >> 8) & 0xFF, (number >> 16) & 0xFF])
    return first + regions[at + 3:at + size]


def main():
    display_name, path = sys.argv[1], sys.argv[2]
    width, height, left, top, side = (int(a) for a in sys.argv[3:8])
    x = open_x()
    ext, libc = open_shm()
    display = x.XOpenDisplay(display_name.encode())
    if not display:
        print("no display", flush=True)
        return 1
    if not ext.XShmQueryExtension(display):
        print("no MIT-SHM", flush=True)
        return 1
    screen = x.XDefaultScreen(display)
    visual = x.XDefaultVisual(display, screen)
    gc = x.XDefaultGC(display, screen)
    root = x.XRootWindow(display, screen)
    with open(path, "rb") as f:
        whole = ctypes.create_string_buffer(f.read(), width * height * 4)
    with open(sys.argv[8], "rb") as f:
        regions = f.read()
    # The image is never destroyed: XDestroyImage would free the buffer Python owns.
    image = x.XCreateImage(display, visual, 24, ZPIXMAP, 0, whole, width, height, 32, 0)
    x.XPutImage(display, root, gc, image, 0, 0, 0, 0, width, height)
    segment = ShmSegment()
    part = ext.XShmCreateImage(display, visual, 24, ZPIXMAP, None, ctypes.byref(segment), side, side)
    segment.shmid = libc.shmget(IPC_PRIVATE, side * side * 4, IPC_CREAT | 0o600)
    segment.shmaddr = libc.shmat(segment.shmid, None, 0)
    part.contents.data = segment.shmaddr
    ext.XShmAttach(display, ctypes.byref(segment))
    x.XSync(display, 0)
    # Both ends are attached: the segment goes once the last of them detaches.
    libc.shmctl(segment.shmid, IPC_RMID, None)
    print("ready", flush=True)
    for line in sys.stdin:
        line = line.strip()
        if not line:
            break
        ctypes.memmove(segment.shmaddr, region(regions, int(line), side), side * side * 4)
        ext.XShmPutImage(display, root, gc, part, 0, 0, left, top, side, side, 0)
        x.XSync(display, 0)
        print("ok", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
