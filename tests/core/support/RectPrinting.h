#pragma once
#include "server/base/Rect.h"

#include <ostream>

namespace Vymora {
// Lets GoogleTest print rects in failure messages.
void PrintTo(const Rect &r, std::ostream *os);
} // namespace Vymora
