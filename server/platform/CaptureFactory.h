#pragma once
#include "server/platform/SysCapture.h"

#include <memory>

namespace Vymora {

// The capture plugin the configuration asks for, not yet started: the test pattern with -T. The
// Windows desktop capture is not part of this build, so any other request gives none.
std::unique_ptr<SysCapture> createCapture();

} // namespace Vymora
