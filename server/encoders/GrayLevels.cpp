/*
 * Turns a rectangle of an image into packed gray bytes, one per pixel, choosing the conversion by
 * the image's pixel format.
 */
#include "server/encoders/GrayLevels.h"

#include "server/base/ColorSIMD.h"
#include "server/encoders/PixelSampling.h"

namespace Vymora {

void toGray(const Image *image, const Rect &rect, std::vector<uint8_t> &out)
{
    const int32_t width = rect.width(), height = rect.height();
    out.resize(size_t(width > 0 ? width : 0) * size_t(height > 0 ? height : 0));
    // An empty or inverted rect leaves out with no bytes, and no row of the image is touched.
    if (width <= 0 || height <= 0)
        return;
    const bool bgrx = isBgrxFormat(image->format);
    if (!bgrx && !isRgbxFormat(image->format)) {
        sampleGrayRect(*image, rect, out.data());
        return;
    }
    // Both formats have four bytes per pixel, so the row offset below is left * 4.
    const ColorSIMD::PixelOrder order = bgrx ? ColorSIMD::PixelOrder::Bgrx : ColorSIMD::PixelOrder::Rgbx;
    for (int32_t y = 0; y < height; ++y)
        ColorSIMD::grayBt601(image->row(rect.top + y) + size_t(rect.left) * 4, out.data() + size_t(y) * size_t(width),
                             uint64_t(width), order);
}

} // namespace Vymora
