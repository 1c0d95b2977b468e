#pragma once
#include "server/platform/SysCapture.h"

#include <memory>

namespace Vymora {

// The capture plugin the configuration asks for, not yet started: the test pattern with -T, else the
// Windows desktop capture.
std::unique_ptr<SysCapture> createCapture();

} // namespace Vymora
