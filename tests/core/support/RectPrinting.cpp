/*
 * Writes the four edges by name, so failed comparisons show readable coordinates.
 */
#include "core/support/RectPrinting.h"

namespace Vymora {

void PrintTo(const Rect &r, std::ostream *os)
{
    *os << "{top " << r.top << ", left " << r.left << ", bottom " << r.bottom << ", right " << r.right << "}";
}

} // namespace Vymora
