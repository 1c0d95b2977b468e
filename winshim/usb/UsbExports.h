#pragma once
// The exports of the stand-in's "libusb-1.0.dll". Each name answers from Debian's libusb, or from the
// simulated bus when WINSHIM_USB=sim; RAW_IO, which that libusb lacks, only from the simulated bus.
// Whichever answers, the machine's fault plan comes first: {"result": n} under an export's name is
// returned instead of calling it (a null pointer for exports that return one); an entry's "delay" and
// "raise" come before the call either way.
#include "winshim/base/WinBase.h"

namespace winshim {

// Null when the selected backend has no such export.
FARPROC usbExport(const char *procName);

} // namespace winshim
