"""Every held frame and every operating-system resource of the programs is given back by its owner
alone: the calls that drop a frame's count or give back a socket, a handle, a registry key, a GDI
object or DC, a loaded module, a window, a device list, system-allocated memory or a USB device appear
only in the files listed as the owners of that kind, so no path can forget one or give it back twice.
The list names files, not a pattern of names: a file called *Owner that owns nothing gains no leave."""
import os
import re
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
# The programs' own code and what they share; the stand-in for Windows (winshim/) implements these
# calls, tests and benchmarks drive them directly.
FOLDERS = ["server", "tray", "common"]


def call(name):
    return re.compile(r"\b" + name + r"\s*\(")


# A call with an argument: the frame channel's own releaseFrame() takes none and hands back a
# texture, not a pooled frame.
FRAME_CALL = re.compile(r"(?<![\w.>:])(?:retainFrame|releaseFrame)\s*\(\s*[^)\s]")
DC_OWNER = {"common/windows/DcOwner.h"}
SYSTEM_MEMORY_OWNER = {"common/windows/SystemMemoryOwner.h"}
# Each kind of call, and the files allowed to make it.
CALLS = {
    "retainFrame/releaseFrame": (FRAME_CALL, {"server/core/capture/FrameRef.h", "server/core/capture/PooledFrame.h",
                                                         "server/core/capture/PooledFrame.cpp"}),
    "closesocket": (call("closesocket"), {"server/base/SocketOwner.cpp"}),
    "CloseHandle": (call("CloseHandle"), {"common/windows/HandleOwner.h"}),
    "RegCloseKey": (call("RegCloseKey"), {"common/windows/RegKeyOwner.h"}),
    "DeleteObject": (call("DeleteObject"), {"common/windows/GdiObjectOwner.h"}),
    "DeleteDC": (call("DeleteDC"), DC_OWNER),
    "ReleaseDC": (call("ReleaseDC"), DC_OWNER),
    "FreeLibrary": (call("FreeLibrary"), {"common/windows/ModuleOwner.h"}),
    # The display watcher's window is destroyed by its own procedure on WM_CLOSE, the ordinary way
    # out of its message loop; the watcher's stop destroys it only when that has not happened.
    "DestroyWindow": (call("DestroyWindow"), {"common/windows/WindowOwner.h",
                                              "server/platform/windows/WinDisplay.cpp"}),
    "SetupDiDestroyDeviceInfoList": (call("SetupDiDestroyDeviceInfoList"),
                                     {"common/windows/DeviceInfoSetOwner.h"}),
    "GlobalFree": (call("GlobalFree"), {"server/platform/windows/GlobalMemoryOwner.h"}),
    "LocalFree": (call("LocalFree"), SYSTEM_MEMORY_OWNER),
    "CoTaskMemFree": (call("CoTaskMemFree"), SYSTEM_MEMORY_OWNER),
    "libusb_close": (call("libusb_close"), {"server/usb/UsbDeviceHandle.cpp"}),
}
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
        if relative not in owners and pattern.search(code):
            found.append(f"{relative}: {kind}")
    return found


class Owners(unittest.TestCase):
    def test_only_owners_give_resources_back(self):
        found = []
        for relative, path in sources():
            with open(path, encoding="utf-8") as source:
                found += strays(source.read(), relative)
        self.assertEqual(found, [])

    def test_every_listed_owner_exists(self):
        # A listed owner that moved or went would leave its kind's leave pointing at nothing.
        missing = sorted({path for _, owners in CALLS.values() for path in owners
                          if not os.path.isfile(os.path.join(ROOT, path))})
        self.assertEqual(missing, [])

    def test_the_guard_sees_each_kind_of_stray_call(self):
        cases = [
            ("releaseFrame(frame);", "server/core/X.cpp", ["server/core/X.cpp: retainFrame/releaseFrame"]),
            ("retainFrame( latest );", "server/core/X.cpp", ["server/core/X.cpp: retainFrame/releaseFrame"]),
            ("channel_.releaseFrame();", "server/core/X.cpp", []),
            ("void releaseFrame();", "server/core/X.h", []),
            ("releaseFrame(frame);", "server/core/capture/FrameRef.h", []),
            ("closesocket(SOCKET(s));", "server/core/link/LaneServer.cpp", ["server/core/link/LaneServer.cpp: closesocket"]),
            ("closesocket(s);", "server/base/SocketOwner.cpp", []),
            ("RegCloseKey(key);", "tray/ui/X.cpp", ["tray/ui/X.cpp: RegCloseKey"]),
            ("DeleteObject(dib);", "server/platform/windows/X.cpp", ["server/platform/windows/X.cpp: DeleteObject"]),
            ("GlobalFree(memory);", "tray/ui/X.cpp", ["tray/ui/X.cpp: GlobalFree"]),
            ("lib->libusb_close(handle_);", "server/usb/X.cpp", ["server/usb/X.cpp: libusb_close"]),
            ("decltype(&::libusb_close) libusb_close;", "server/usb/UsbLib.h", []),
            ("// closesocket(s) closes it", "server/core/X.cpp", []),
            # A name ending in Owner is no leave: only the listed files are.
            ("closesocket(s);", "tray/app/PortOwner.cpp", ["tray/app/PortOwner.cpp: closesocket"]),
            ("DeleteDC(dc);", "server/platform/windows/DibOwner.h", ["server/platform/windows/DibOwner.h: DeleteDC"]),
            ("ReleaseDC(nullptr, dc);", "common/windows/DcOwner.h", []),
            ("FreeLibrary(module);", "tray/ui/X.cpp", ["tray/ui/X.cpp: FreeLibrary"]),
            ("CloseHandle(process);", "tray/app/X.cpp", ["tray/app/X.cpp: CloseHandle"]),
            ("DestroyWindow(window);", "server/platform/windows/WinClip.cpp",
             ["server/platform/windows/WinClip.cpp: DestroyWindow"]),
            ("SetupDiDestroyDeviceInfoList(set_);", "server/usb/X.cpp", ["server/usb/X.cpp: SetupDiDestroyDeviceInfoList"]),
            ("LocalFree(scheme); CoTaskMemFree(path);", "tray/app/X.cpp",
             ["tray/app/X.cpp: LocalFree", "tray/app/X.cpp: CoTaskMemFree"]),
        ]
        for text, relative, expected in cases:
            with self.subTest(text=text, file=relative):
                self.assertEqual(strays(text, relative), expected)


if __name__ == "__main__":
    unittest.main()
