#pragma once
#include "server/base/DamageRegion.h"
#include "server/base/DiffScratch.h"
#include "server/base/Rect.h"

#include <vector>

namespace Vymora {

class Image;

// Appends to out what of piece lies outside hole: piece itself when they do not meet, else up to four
// pieces in this order: above, below, left and right of the intersection.
void cutRect(const Rect &piece, const Rect &hole, std::vector<Rect> &out);

// The parts of a outside b, each added to a new region; a and b are unchanged.
DamageRegion subtractRegion(const DamageRegion &a, const DamageRegion &b);

// The rects in which the current image differs from the previous one, aligned to 16-pixel column blocks
// and 16-row bands. No previous image, another size or another pixel format give the whole frame.
DamageRegion diffImages(DiffScratch &scratch, const Image *previous, const Image *current);

} // namespace Vymora
