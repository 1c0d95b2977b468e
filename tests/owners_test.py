"""Every held frame and every operating-system resource of the programs is given back by its owner
alone: the calls that drop a frame's count or close a socket, a registry key, a GDI object, global
memory or a USB device appear only in the owner of that kind, so no path can forget one or give it
back twice. Owners of the operating system's kinds are the files named *Owner.h or *Owner.cpp."""
import os
import re
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
# The programs' own code; the stand-in for Windows (winshim/) implements these calls, tests and
# benchmarks drive them directly.
FOLDERS = ["server", "tray"]

# A call with an argument: the frame channel's own releaseFrame() takes none and hands back a
# texture, not a pooled frame.
FRAME_CALL = re.compile(r"(?<![\w.>:])(?:retainFrame|releaseFrame)\s*\(\s*[^)\s]")
CALLS = {
    "retainFrame/releaseFrame": (FRAME_CALL, {"server/core/FrameRef.h", "server/core/PooledFrame.h",
                                                         "server/core/PooledFrame.cpp"}),
    "closesocket": (re.compile(r"\bclosesocket\s*\("), set()),
    "RegCloseKey": (re.compile(r"\bRegCloseKey\s*\("), set()),
    "DeleteObject": (re.compile(r"\bDeleteObject\s*\("), set()),
    "GlobalFree": (re.compile(r"\bGlobalFree\s*\("), set()),
    "libusb_close": (re.compile(r"\blibusb_close\s*\("), {"server/usb/UsbDeviceHandle.cpp"}),
}
OWNER_FILE = re.compile(r"Owner\.(h|cpp)$")
LINE_COMMENT = re.compile(r"//.*$", re.MULTILINE)


def sources():
    for folder in FOLDERS:
        for base, _, names in os.walk(os.path.join(ROOT, folder)):
            for name in sorted(names):
                if name.endswith((".h", ".cpp")):
                    path = os.path.join(base, name)
                    yield os.path.relpath(path, ROOT).replace(os.sep, "/"), path


def strays(text, relative):
    code = LINE_COMMENT.sub("", text)
    found = []
    for kind, (pattern, owners) in CALLS.items():
        allowed = relative in owners or (kind != "retainFrame/releaseFrame" and OWNER_FILE.search(relative))
        if not allowed and pattern.search(code):
            found.append(f"{relative}: {kind}")
    return found


class Owners(unittest.TestCase):
    def test_only_owners_give_resources_back(self):
        found = []
        for relative, path in sources():
            with open(path, encoding="utf-8") as source:
                found += strays(source.read(), relative)
        self.assertEqual(found, [])

    def test_the_guard_sees_each_kind_of_stray_call(self):
        cases = [
            ("releaseFrame(frame);", "server/core/X.cpp", ["server/core/X.cpp: retainFrame/releaseFrame"]),
            ("retainFrame( latest );", "server/core/X.cpp", ["server/core/X.cpp: retainFrame/releaseFrame"]),
            ("channel_.releaseFrame();", "server/core/X.cpp", []),
            ("void releaseFrame();", "server/core/X.h", []),
            ("releaseFrame(frame);", "server/core/FrameRef.h", []),
            ("closesocket(SOCKET(s));", "server/core/LaneServer.cpp", ["server/core/LaneServer.cpp: closesocket"]),
            ("closesocket(s);", "server/core/SocketOwner.cpp", []),
            ("RegCloseKey(key);", "tray/ui/X.cpp", ["tray/ui/X.cpp: RegCloseKey"]),
            ("DeleteObject(dib);", "server/platform/windows/X.cpp", ["server/platform/windows/X.cpp: DeleteObject"]),
            ("GlobalFree(memory);", "tray/ui/X.cpp", ["tray/ui/X.cpp: GlobalFree"]),
            ("lib->libusb_close(handle_);", "server/usb/X.cpp", ["server/usb/X.cpp: libusb_close"]),
            ("decltype(&::libusb_close) libusb_close;", "server/usb/UsbLib.h", []),
            ("// closesocket(s) closes it", "server/core/X.cpp", []),
        ]
        for text, relative, expected in cases:
            with self.subTest(text=text, file=relative):
                self.assertEqual(strays(text, relative), expected)


if __name__ == "__main__":
    unittest.main()
