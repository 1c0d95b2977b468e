#pragma once
// The "[usb] " channel: a log of its own with a level of its own, set once at start-up. Errors go to
// standard error, everything else to standard output, one line per call. Each line goes through the
// server's log, which writes it in one piece, so lines from the USB event thread, the host's worker and
// the main thread interleave only whole.
#include <string>

namespace Vymora {

class UsbLog {
public:
    // 0 faults only, 1 state changes (the default), 2 every transfer and libusb's own log, 3 hex dumps.
    static int level();
    static void setLevel(int level);

    static void error(const std::string &text);   // every level
    static void warning(const std::string &text); // every level
    static void info(const std::string &text);    // level 1 and up
    static void debug(const std::string &text);   // level 2 and up

    // Prints at every level, but only when text differs from what was last printed under key, so a
    // condition that persists (a device that cannot be opened, a fault) is reported once, not per retry.
    static void once(const std::string &key, const std::string &text);
    // The next once() with key prints again.
    static void forget(const std::string &key);
};

} // namespace Vymora
