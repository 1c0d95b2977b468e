#pragma once
#include <cstdint>

namespace Vymora {

// The capture backend that --capture selects. Its words, help line and maker are its row in
// server/platform/windows/CaptureBackendRow.cpp.
enum class CaptureBackend : int32_t { Auto = 0, Dda = 1, Wgc = 2, Gdi = 3, Idd = 4, Sck = 5, Cgds = 6 };

} // namespace Vymora
