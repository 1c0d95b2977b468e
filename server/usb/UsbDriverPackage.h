#pragma once
// The accessory's WinUSB driver package: staging it in the driver store and binding it to a connected
// accessory, and taking it out again. Both need administrator rights; without them the store's calls
// fail and their error is reported. Lines go to the USB log.
#include "winapi.h"

namespace Vymora {

// Stages the package at inf (found beside the program when inf is empty) and binds it to whichever
// of the accessory's hardware ids is connected. A staged package is success, bound or not.
bool installUsbDriver(const WString &inf);
// Removes the package staged from inf (found beside the program when inf is empty). No package to
// be found, and one that is not staged, count as removed.
bool uninstallUsbDriver(const WString &inf);
// The first of the places the package is shipped in where a file (not a folder) of its name exists,
// or empty.
WString findUsbDriverInf();
// The running program's folder without a trailing separator, or empty.
WString executableDirectory();

} // namespace Vymora
