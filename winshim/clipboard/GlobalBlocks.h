#pragma once
// The bytes of global memory blocks, for the clipboard that reads and makes them. Internal to the
// stand-in.
#include "winshim/clipboard/WinGlobalMemory.h"

#include <string>

namespace winshim {

// A new unlocked block holding bytes; null when the block cannot be made.
HGLOBAL globalBlockOf(const std::string &bytes);
// The bytes of a block; false when memory names none.
bool globalBytes(HGLOBAL memory, std::string &bytes);

} // namespace winshim
