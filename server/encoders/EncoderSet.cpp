/*
 * Keeps at most one encoder per encoding number, built from a table on first selection and held
 * until it is dropped. A requested number is checked against the client's current format, replaced
 * by Raw if it fails, and then looked up or created. The stored encoders write to the same output
 * and share the set's colour translator, so a format change has to reach the translator and each
 * encoder together.
 */
#include "server/encoders/EncoderSet.h"

#include "server/base/Log.h"
#include "server/base/RfbNumbers.h"
#include "server/base/ServerConfig.h"
#include "server/encoders/CorreEncoder.h"
#include "server/encoders/GrayEncoder.h"
#include "server/encoders/HextileEncoder.h"
#include "server/encoders/HyperJPGEncoder.h"
#include "server/encoders/JPGEncoder.h"
#include "server/encoders/RawEncoder.h"
#include "server/encoders/ZRLEEncoder.h"
#include "server/encoders/ZlibEncoder.h"
#include "server/encoders/ZlibHexEncoder.h"

namespace Vymora {

namespace {

// One encoding the set can make: its name in the log, which client formats allow it, and how it is
// made. An empty name leaves the encoding's number alone in the log.
struct EncoderKind {
    int32_t number;
    const char *name;
    bool (*usable)(const PixelFormat &format);
    std::unique_ptr<Encoder> (*make)(IBuffer *output, const PixelFormat &format, int32_t jpegQuality);
};

bool anyFormat(const PixelFormat &)
{
    return true;
}

// Colour-mapped clients and those below 24 bits per pixel get no JPEG; 24 and 32 both pass if true
// colour.
bool jpegFormat(const PixelFormat &f)
{
    return f.bitsPerPixel >= 24 && f.trueColour;
}

bool redOnlyFormat(const PixelFormat &f)
{
    return f.redMax != 0 && f.greenMax == 0 && f.blueMax == 0;
}

template <class Lossless>
std::unique_ptr<Encoder> makeLossless(IBuffer *output, const PixelFormat &format, int32_t)
{
    return std::make_unique<Lossless>(output, format);
}

// HyperJPG while it is on, else the plain JPEG encoder; both at the set's quality.
std::unique_ptr<Encoder> makeJpeg(IBuffer *output, const PixelFormat &format, int32_t jpegQuality)
{
    std::unique_ptr<JPGEncoder> jpeg;
    if (serverConfig().hyperJpg)
        jpeg = std::make_unique<HyperJPGEncoder>(output, format);
    else
        jpeg = std::make_unique<JPGEncoder>(output, format, jpegQuality);
    // HyperJPGEncoder's constructor gets no quality, so it is set here for either class.
    jpeg->setQuality(jpegQuality);
    return jpeg;
}

std::unique_ptr<Encoder> makeGray(IBuffer *output, const PixelFormat &format, int32_t jpegQuality)
{
    return std::make_unique<GrayEncoder>(output, format, jpegQuality);
}

// A number without a row here is not usable. The Raw row must stay and accept any format, because
// select and create fall back to it without a further check.
const EncoderKind kKinds[] = {
    {Encoding::Raw, "", anyFormat, makeLossless<RawEncoder>},
    {Encoding::CoRRE, "CoRRE", anyFormat, makeLossless<CorreEncoder>},
    {Encoding::Hextile, "hextile", anyFormat, makeLossless<HextileEncoder>},
    {Encoding::Zlib, "", anyFormat, makeLossless<ZlibEncoder>},
    {Encoding::ZlibHex, "", anyFormat, makeLossless<ZlibHexEncoder>},
    {Encoding::ZRLE, "ZRLE", anyFormat, makeLossless<ZRLEEncoder>},
    {Encoding::Jpeg, "JPG", jpegFormat, makeJpeg},
    {Encoding::GraySolid, "", redOnlyFormat, makeGray},
};

const EncoderKind *kindOf(int32_t number)
{
    for (const EncoderKind &kind : kKinds)
        if (kind.number == number)
            return &kind;
    return nullptr;
}

} // namespace

EncoderSet::EncoderSet(IBuffer *output, const PixelFormat &clientFormat)
    : output_(output), clientFormat_(clientFormat), sharedColor_(clientFormat)
{
}

EncoderSet::~EncoderSet() = default;

const char *EncoderSet::name(int32_t number)
{
    const EncoderKind *kind = kindOf(number);
    return kind ? kind->name : "";
}

bool EncoderSet::isUsable(int32_t number) const
{
    const EncoderKind *kind = kindOf(number);
    return kind && kind->usable(clientFormat_);
}

Encoder *EncoderSet::select(int32_t number)
{
    if (!isUsable(number))
        number = Encoding::Raw;
    // The number may have become Raw by now, so a refused encoding leaves no entry of its own. The
    // lookup inserts an empty slot, which is filled at once.
    std::unique_ptr<Encoder> &slot = encoders_[number];
    if (!slot)
        slot = create(number);
    current_ = slot.get();
    return current_;
}

std::unique_ptr<Encoder> EncoderSet::create(int32_t number)
{
    const EncoderKind *kind = kindOf(number);
    if (!kind) {
        logErr("unknown encoding type: %d, falling back to raw", int(number));
        kind = kindOf(Encoding::Raw);
    }
    std::unique_ptr<Encoder> encoder = kind->make(output_, clientFormat_, jpegQuality_);
    // The encoder keeps a pointer into this set, so one returned to a caller must not convert
    // pixels after the set is gone.
    encoder->setSharedColor(&sharedColor_);
    return encoder;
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
    // Erasing deletes the encoder, so current_ is cleared first; current() then gives null until
    // the next select.
    if (it->second.get() == current_)
        current_ = nullptr;
    encoders_.erase(it);
}

void EncoderSet::setPixelFormat(const PixelFormat &format)
{
    clientFormat_ = format;
    // When the shared translator is in use, toClientFormat reads this copy and not the encoders'
    // own.
    sharedColor_.client = format;
    for (auto &entry : encoders_)
        entry.second->setClientFormat(format);
}

void EncoderSet::resetReferences()
{
    for (auto &entry : encoders_)
        entry.second->resetReference();
}

void EncoderSet::setJpegQuality(int32_t quality)
{
    // Encoders made later get the stored value. Before the first JPEG one exists, find gives null,
    // the cast keeps it null and nothing else happens.
    jpegQuality_ = quality;
    if (JPGEncoder *jpeg = dynamic_cast<JPGEncoder *>(find(Encoding::Jpeg)))
        jpeg->setQuality(quality);
}

bool EncoderSet::holdsSpareScratch() const
{
    for (const auto &entry : encoders_)
        if (entry.second->holdsSpareScratch())
            return true;
    return false;
}

void EncoderSet::giveBackSpareScratch()
{
    for (auto &entry : encoders_)
        entry.second->giveBackSpareScratch();
}

} // namespace Vymora
