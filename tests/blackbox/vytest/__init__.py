"""Shared helpers of the black-box tests, one module a section, all names at the package's top so that
a test says `import vytest` and `vytest.RfbClient`:

- programs: find the programs, pick ports, run a program and read its lines with time limits, run cases
  that wait on the programs' clocks side by side, and run a test inside a private network namespace
  (enter_private_network() before anything may broadcast);
- formats: client pixel formats of true colour (PixelFormat, NATIVE32, RGB565...) and what a client
  in one shows of a picture;
- rfb: the RFB client of every test (handshake, messages, updates decoded into a framebuffer of the
  client's own pixels, tile lanes);
- pattern: the test pattern as the server draws it; tiles: decoding tiles with the zstd and djpeg
  programs into a client's gray picture, and the gray client;
- tray: private homes for the tray program, with the real server or the fake one (fakeserver.py);
- machine: the simulated machine file, its monitors, presents and injected input, and FakeTray, the
  tray's end of the IPC socket;
- usb: FakeTablet, the tablet's app at the far end of an accessory on the simulated USB bus;
- capture: the server capturing a simulated desktop, watched by a client;
- desktop: the window tests' private X server, their pictures and the tray's audit records;
- sequence (imported by name, `import vytest.sequence`): seeded random sequences of changes of the
  picture's geometry run against the server with several clients, and their runner by hand.

Each global lives in the module that defines it; the package and the other modules hold the same
object, never a copy. programs comes first: importing it brings up loopback when this run is the one
enter_private_network() started inside its own namespace."""
from .programs import *  # noqa: F401,F403
from .formats import *  # noqa: F401,F403
from .rfb import *  # noqa: F401,F403
from .pattern import *  # noqa: F401,F403
from .tiles import *  # noqa: F401,F403
from .tray import *  # noqa: F401,F403
from .machine import *  # noqa: F401,F403
from .usb import *  # noqa: F401,F403
from .capture import *  # noqa: F401,F403
from .desktop import *  # noqa: F401,F403
