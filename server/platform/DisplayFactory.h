#pragma once
#include "server/platform/SysDisplay.h"

#include <memory>

namespace Vymora {

// The display manager for this PC, not yet started, or none after one line saying why. This build has
// no Windows display manager, so a PC that could run the driver gets none either.
std::unique_ptr<SysDisplay> createDisplay();

} // namespace Vymora
