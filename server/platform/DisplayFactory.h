#pragma once
#include "server/platform/SysDisplay.h"

#include <memory>

namespace Vymora {

// The display manager for this PC, not yet started, or none after one line saying why: only a PC that
// can run the virtual display driver gets one.
std::unique_ptr<SysDisplay> createDisplay();

} // namespace Vymora
