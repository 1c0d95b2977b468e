#include "server/encoders/EncoderSet.h"

#include "server/core/ServerConfig.h"
#include "server/encoders/CorreEncoder.h"
#include "server/encoders/GrayEncoder.h"
#include "server/encoders/HextileEncoder.h"
#include "server/encoders/HyperJPGEncoder.h"
#include "server/encoders/JPGEncoder.h"
#include "server/encoders/RawEncoder.h"
#include "server/encoders/ZRLEEncoder.h"
#include "server/encoders/ZlibEncoder.h"
#include "server/encoders/ZlibHexEncoder.h"

#include <cstdio>

namespace Vymora {

EncoderSet::EncoderSet(IBuffer *output, const PixelFormat &clientFormat)
    : output_(output), clientFormat_(clientFormat), sharedColor_(clientFormat)
{
}

EncoderSet::~EncoderSet() = default;

bool EncoderSet::isUsable(int32_t number) const
{
    const PixelFormat &f = clientFormat_;
    switch (number) {
    case 0: case 4: case 5: case 6: case 8: case 16:
        return true;
    case 21:
        return f.bitsPerPixel >= 24 && f.trueColour;
    case 25:
        return f.redMax != 0 && f.greenMax == 0 && f.blueMax == 0;
    default:
        return false;
    }
}

Encoder *EncoderSet::select(int32_t number)
{
    if (!isUsable(number))
        number = 0;
    std::unique_ptr<Encoder> &slot = encoders_[number];
    if (!slot)
        slot = create(number);
    current_ = slot.get();
    return current_;
}

std::unique_ptr<Encoder> EncoderSet::create(int32_t number)
{
    std::unique_ptr<Encoder> encoder;
    switch (number) {
    case 0: encoder = std::make_unique<RawEncoder>(output_, clientFormat_); break;
    case 4: encoder = std::make_unique<CorreEncoder>(output_, clientFormat_); break;
    case 5: encoder = std::make_unique<HextileEncoder>(output_, clientFormat_); break;
    case 6: encoder = std::make_unique<ZlibEncoder>(output_, clientFormat_); break;
    case 8: encoder = std::make_unique<ZlibHexEncoder>(output_, clientFormat_); break;
    case 16: encoder = std::make_unique<ZRLEEncoder>(output_, clientFormat_); break;
    case 21: encoder = createJpeg(); break;
    case 25: encoder = std::make_unique<GrayEncoder>(output_, clientFormat_, jpegQuality_); break;
    default:
        std::fprintf(stderr, "unknown encoding type: %d, falling back to raw\n", int(number));
        encoder = std::make_unique<RawEncoder>(output_, clientFormat_);
        break;
    }
    encoder->setSharedColor(&sharedColor_);
    return encoder;
}

std::unique_ptr<Encoder> EncoderSet::createJpeg()
{
    std::unique_ptr<JPGEncoder> jpeg;
    if (serverConfig().hyperJpg)
        jpeg = std::make_unique<HyperJPGEncoder>(output_, clientFormat_);
    else
        jpeg = std::make_unique<JPGEncoder>(output_, clientFormat_, jpegQuality_);
    jpeg->setQuality(jpegQuality_);
    return jpeg;
}

Encoder *EncoderSet::find(int32_t number) const
{
    const auto it = encoders_.find(number);
    return it == encoders_.end() ? nullptr : it->second.get();
}

void EncoderSet::drop(int32_t number)
{
    const auto it = encoders_.find(number);
    if (it == encoders_.end())
        return;
    if (it->second.get() == current_)
        current_ = nullptr;
    encoders_.erase(it);
}

void EncoderSet::setPixelFormat(const PixelFormat &format)
{
    clientFormat_ = format;
    sharedColor_.client = format;
    for (auto &entry : encoders_)
        entry.second->setClientFormat(format);
}

void EncoderSet::setJpegQuality(int32_t quality)
{
    jpegQuality_ = quality;
    if (JPGEncoder *jpeg = dynamic_cast<JPGEncoder *>(find(21)))
        jpeg->setQuality(quality);
}

} // namespace Vymora
