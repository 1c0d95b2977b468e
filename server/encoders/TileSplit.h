#pragma once
#include "server/base/Rect.h"

#include <vector>

namespace Vymora {

// The tiling of the tile-set encoders (gray and HyperJPG): a rect of at most 65536 pixels stays
// whole, a larger one is cut into 256 x 256 tiles in rows, top to bottom and left to right, the last
// row and column holding what is left. Appends to pieces.
void splitIntoTiles(const Rect &rect, std::vector<Rect> &pieces);

} // namespace Vymora
