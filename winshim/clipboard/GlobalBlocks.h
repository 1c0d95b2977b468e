#pragma once
// The bytes of global memory blocks, for the clipboard that reads and makes them. Internal to the
// stand-in.
#include "winshim/clipboard/WinGlobalMemory.h"

#include <functional>
#include <string>
#include <string_view>

namespace winshim {

// A new unlocked block holding bytes, taken over without a copy; null when the block cannot be made.
HGLOBAL globalBlockOf(std::string bytes);
// The bytes of a block; false when memory names none.
bool globalBytes(HGLOBAL memory, std::string &bytes);
// Runs read on the block's bytes in place, with the blocks held still meanwhile: for a block of
// megabytes read once; false, without calling it, when memory names none.
bool readGlobal(HGLOBAL memory, const std::function<void(std::string_view bytes)> &read);

} // namespace winshim
