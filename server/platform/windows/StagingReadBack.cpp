#include "server/platform/windows/StagingReadBack.h"

#include "server/base/Log.h"
#include "server/base/SteadyClock.h"
#include "server/kernels/ChannelOrder.h"
#include "server/kernels/Rotation.h"
#include "server/kernels/ToneMapping.h"
#include "server/platform/windows/OutputRotation.h"
#include "server/trace/FlightScope.h"

#include <cstring>
#include <utility>

namespace Vymora {

namespace {

// A full staging copy at least every 121st frame keeps the picture honest against lost rectangles.
constexpr int32_t PartialCopies = 120;
constexpr uint64_t MaxCopyRects = 64;
// How many cycles in a row a frame that could not be read back is asked for again at once; after
// those it is asked for at the slower pace below, until it is read.
constexpr int32_t ReadBackRetries = 30;
constexpr int64_t SlowReadBackMs = 500;
// The profile's span number of the read-back stage of a capture cycle (the capture numbers the others).
constexpr uint16_t ReadbackSpan = 3;

} // namespace

StagingReadBack::StagingReadBack(std::function<void()> offerAgain) : offerAgain(std::move(offerAgain)) {}

void StagingReadBack::use(ID3D11Device *newDevice, ID3D11DeviceContext *newContext)
{
    releaseStaging();
    cpuFrameValid = false;
    partialCopiesLeft = 0;
    device = newDevice;
    context = newContext;
}

void StagingReadBack::reset()
{
    use(nullptr, nullptr);
    frameBytes.clear();
    pictureWidth = pictureHeight = 0;
    readBackFailures = 0;
    readBackDueNs.store(0);
}

void StagingReadBack::invalidate()
{
    cpuFrameValid = false;
}

bool StagingReadBack::holdsPicture() const
{
    return cpuFrameValid && !frameBytes.empty();
}

bool StagingReadBack::holdsSize(int32_t width, int32_t height) const
{
    return !frameBytes.empty() && pictureWidth == width && pictureHeight == height;
}

const std::vector<uint8_t> &StagingReadBack::pixels() const
{
    return frameBytes;
}

void StagingReadBack::takePixels(const Grab &g, int32_t uprightWidth, int32_t uprightHeight)
{
    frameBytes.resize(uint64_t(uprightWidth) * uint64_t(uprightHeight) * PixelBytes);
    PixelKernels::rotateCopy32(g.pixels, g.width, g.height, uint64_t(g.stride), quarterTurns(g.rotation),
                               frameBytes.data(), uint64_t(uprightWidth) * PixelBytes);
    holdWhole(uprightWidth, uprightHeight);
}

bool StagingReadBack::readTexture(const Grab &g, int32_t uprightWidth, int32_t uprightHeight,
                                  const std::vector<Rect> *vouched)
{
    if (!ensureStaging(staging, UINT(g.width), UINT(g.height), DXGI_FORMAT_B8G8R8A8_UNORM, "staging"))
        return false;
    const bool byRects = usesRects(g, vouched);
    if (byRects) {
        for (const Rect &r : *vouched) {
            const D3D11_BOX box{UINT(r.left), UINT(r.top), 0, UINT(r.right), UINT(r.bottom), 1};
            context->CopySubresourceRegion(staging.texture.get(), 0, UINT(r.left), UINT(r.top), 0, g.texture, 0,
                                           &box);
        }
    } else {
        context->CopyResource(staging.texture.get(), g.texture);
    }
    FlightScope readback(ReadbackSpan);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (!mapStaging(staging.texture.get(), mapped, "staging"))
        return false;
    if (byRects) {
        copyRects(mapped, g, *vouched);
        --partialCopiesLeft;
    } else {
        frameBytes.resize(uint64_t(uprightWidth) * uint64_t(uprightHeight) * PixelBytes);
        PixelKernels::rotateCopy32(static_cast<const uint8_t *>(mapped.pData), g.width, g.height, mapped.RowPitch,
                                   quarterTurns(g.rotation), frameBytes.data(), uint64_t(uprightWidth) * PixelBytes);
        holdWhole(uprightWidth, uprightHeight);
    }
    context->Unmap(staging.texture.get(), 0);
    return true;
}

// Copying only the changed rectangles pays while they are few, cover less than half the frame and
// land where they were: the picture kept must be whole, of this size and upright.
bool StagingReadBack::usesRects(const Grab &g, const std::vector<Rect> *vouched) const
{
    if (!vouched || !cpuFrameValid)
        return false;
    if (frameBytes.size() != uint64_t(g.width) * uint64_t(g.height) * PixelBytes)
        return false;
    if (vouched->empty() || vouched->size() > MaxCopyRects || partialCopiesLeft < 1 || !unrotated(g.rotation))
        return false;
    int64_t area = 0;
    for (const Rect &r : *vouched)
        area += r.area();
    return area * 2 < int64_t(g.width) * int64_t(g.height);
}

void StagingReadBack::copyRects(const D3D11_MAPPED_SUBRESOURCE &mapped, const Grab &g, const std::vector<Rect> &rects)
{
    const uint8_t *data = static_cast<const uint8_t *>(mapped.pData);
    const uint64_t rowBytes = uint64_t(g.width) * PixelBytes;
    for (const Rect &r : rects) {
        const Rect c = r.intersected({0, 0, g.height, g.width});
        for (int32_t y = c.top; y < c.bottom; ++y)
            std::memcpy(frameBytes.data() + uint64_t(y) * rowBytes + uint64_t(c.left) * PixelBytes,
                        data + uint64_t(y) * mapped.RowPitch + uint64_t(c.left) * PixelBytes,
                        uint64_t(c.width()) * PixelBytes);
    }
}

bool StagingReadBack::readConverted(const Grab &g)
{
    if (!ensureStaging(sourceStaging, UINT(g.width), UINT(g.height), DXGI_FORMAT(g.format), "source staging"))
        return false;
    context->CopyResource(sourceStaging.texture.get(), g.texture);
    return copyConverted(g);
}

bool StagingReadBack::ensureStaging(Staging &target, UINT width, UINT height, DXGI_FORMAT format, const char *label)
{
    if (target.texture && target.width == width && target.height == height && target.format == format)
        return true;
    target = Staging();
    cpuFrameValid = false;
    if (!device)
        return false;
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = format;
    desc.SampleDesc = {1, 0};
    desc.Usage = D3D11_USAGE_STAGING;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    const HRESULT hr = device->CreateTexture2D(&desc, nullptr, target.texture.out());
    if (FAILED(hr) || !target.texture) {
        if (readBackFailures == 0)
            logErr("CreateTexture2D (%s) failed: 0x%x", label, unsigned(uint32_t(hr)));
        readBackFailed();
        return false;
    }
    target.width = width;
    target.height = height;
    target.format = format;
    return true;
}

bool StagingReadBack::mapStaging(ID3D11Texture2D *texture, D3D11_MAPPED_SUBRESOURCE &mapped, const char *label)
{
    const HRESULT hr = context->Map(texture, 0, D3D11_MAP_READ, 0, &mapped);
    if (SUCCEEDED(hr) && mapped.pData)
        return true;
    if (SUCCEEDED(hr))
        context->Unmap(texture, 0);
    cpuFrameValid = false;
    if (readBackFailures == 0)
        logErr("Map (%s) failed: 0x%x", label, unsigned(uint32_t(hr)));
    readBackFailed();
    return false;
}

// Half floats are tone-mapped to bytes; 8-bit RGBA has red and blue exchanged.
bool StagingReadBack::copyConverted(const Grab &g)
{
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (!mapStaging(sourceStaging.texture.get(), mapped, "source staging"))
        return false;
    const bool halfFloats = g.format == DXGI_FORMAT_R16G16B16A16_FLOAT;
    const uint64_t rowBytes = uint64_t(g.width) * PixelBytes;
    std::vector<uint8_t> &rows = unrotated(g.rotation) ? frameBytes : rotateScratch;
    rows.resize(rowBytes * uint64_t(g.height));
    const uint8_t *data = static_cast<const uint8_t *>(mapped.pData);
    for (int32_t y = 0; y < g.height; ++y) {
        const uint8_t *from = data + uint64_t(y) * mapped.RowPitch;
        uint8_t *to = rows.data() + uint64_t(y) * rowBytes;
        if (halfFloats)
            PixelKernels::toneMapHalfToBgra(reinterpret_cast<const uint16_t *>(from), to, uint64_t(g.width));
        else
            PixelKernels::swapRedBlue32(from, to, uint64_t(g.width));
    }
    context->Unmap(sourceStaging.texture.get(), 0);
    if (!unrotated(g.rotation)) {
        frameBytes.resize(rows.size());
        const uint64_t uprightRow = uint64_t(quarterTurned(g.rotation) ? g.height : g.width) * PixelBytes;
        PixelKernels::rotateCopy32(rotateScratch.data(), g.width, g.height, rowBytes, quarterTurns(g.rotation),
                                   frameBytes.data(), uprightRow);
    }
    const bool turned = quarterTurned(g.rotation);
    holdWhole(turned ? g.height : g.width, turned ? g.width : g.height);
    return true;
}

void StagingReadBack::holdWhole(int32_t width, int32_t height)
{
    cpuFrameValid = true;
    partialCopiesLeft = PartialCopies;
    pictureWidth = width;
    pictureHeight = height;
}

// A frame that could not be read keeps its change: the backend is asked for it again on the next
// cycles, and once a run of failures outlasts the quick retries, every SlowReadBackMs until it is read,
// so that a still desktop never keeps a lost change. Each run of failures is one line (the caller's)
// and, when it outlasts the quick retries, a second one.
void StagingReadBack::readBackFailed()
{
    ++readBackFailures;
    if (readBackFailures == ReadBackRetries + 1)
        logErr("could not read a frame back in %d tries; trying again every %d ms", int(ReadBackRetries),
               int(SlowReadBackMs));
    if (readBackFailures > ReadBackRetries)
        readBackDueNs.store(steadyNowNs() + SlowReadBackMs * 1000000);
    offerAgain();
}

bool StagingReadBack::failing() const
{
    return readBackFailures > 0;
}

int64_t StagingReadBack::dueNs() const
{
    return readBackDueNs.load();
}

void StagingReadBack::succeeded()
{
    readBackFailures = 0;
    readBackDueNs.store(0);
}

void StagingReadBack::releaseStaging()
{
    staging = Staging();
    sourceStaging = Staging();
}

} // namespace Vymora
