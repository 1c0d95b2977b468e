#pragma once
#include "server/base/PixelFormat.h"
#include "server/encoders/Color.h"

namespace Vymora {

// A colour translator kept set up for the last pair of formats asked of it. Every conversion between
// a client's format and the format pixels arrive in asks through here: the same pair again costs
// nothing, another pair builds the tables anew. The pair lives in the Color alone.
class ColorCache {
public:
    // The translator set up to convert source pixels into target pixels.
    Color &between(const PixelFormat &target, const PixelFormat &source);
    // Frees the tables and scratch pixels; the next between() builds them again even for the same pair.
    void release() { color_.reset(); }
    bool formatsSet() const { return color_.formatsSet(); }

private:
    Color color_;
};

} // namespace Vymora
