/*
 * Takes bytes through the link's read for typed values, raw copies and skips; without a link
 * nothing is consumed.
 */
#include "server/usb/UsbLinkStream.h"

#include "server/usb/UsbLink.h"

namespace Vymora {

// Missing bytes stay zero.
bool UsbLinkStream::fill(uint8_t *bytes, int width)
{
    if (link_)
        link_->read(reinterpret_cast<char *>(bytes), width);
    return true;
}

int64_t UsbLinkStream::readRaw(char *data, int n)
{
    return link_ && n >= 1 ? link_->read(data, n) : 0;
}

int64_t UsbLinkStream::skip(int n)
{
    if (!link_ || n < 1)
        return 0;
    char scratch[256];
    int64_t dropped = 0;
    // Skipping 600 bytes asks for 256, 256 and 88; a read that yields nothing ends the loop with a
    // smaller count.
    while (dropped < n) {
        const int64_t got = link_->read(scratch, std::min<int64_t>(n - dropped, int64_t(sizeof scratch)));
        if (got <= 0)
            break;
        dropped += got;
    }
    return dropped;
}

} // namespace Vymora
