#pragma once
#include "server/platform/SysClip.h"

#include <memory>

namespace Vymora {

// The clipboard backend of this platform, not yet started.
std::unique_ptr<SysClip> createClipboard();

} // namespace Vymora
