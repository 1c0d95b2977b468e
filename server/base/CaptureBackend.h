#pragma once
#include <cstdint>

namespace Vymora {

// The capture backend that --capture selects.
enum class CaptureBackend : int32_t { Auto = 0, Dda = 1, Wgc = 2, Gdi = 3, Idd = 4, Sck = 5, Cgds = 6 };

// Looks a backend word up ("auto", "dda", "duplication", "wgc", "gdi", "idd", "sck", "cgds", "cg"),
// ignoring the case of A to Z; the whole text must match. False for null, empty or unknown text.
bool parseCaptureBackend(const char *text, CaptureBackend &backend);
// "dda", "wgc", "gdi", "idd", "sck" or "cgds"; "auto" for Auto and any number outside the table.
const char *captureBackendName(CaptureBackend backend);

} // namespace Vymora
