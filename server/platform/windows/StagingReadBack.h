#pragma once
#include "common/windows/ComOwner.h"
#include "server/base/Rect.h"
#include "server/platform/Grab.h"
#include "winapi.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace Vymora {

// The processor's copy of the captured picture, upright and tightly packed in the native layout: taken
// from a backend's pixels, or read back from its textures through staging textures made on its device,
// whole or only the changed rectangles. A frame that cannot be read back is asked for again at once for
// a while, then at a slower pace (dueNs). Runs on the capture's threads, one at a time, as the capture
// that owns it does; only dueNs may be read beside them.
class StagingReadBack {
public:
    // The picture's bytes a pixel.
    static constexpr uint64_t PixelBytes = 4;

    // offerAgain asks the backend to hand over again the frame that could not be read back.
    explicit StagingReadBack(std::function<void()> offerAgain);

    // The device the staging textures are made on, and its context, both borrowed (null for none). The
    // textures of an earlier device are let go, and the picture is read whole next.
    void use(ID3D11Device *device, ID3D11DeviceContext *context);
    // Lets go of the textures, the device and the picture, and forgets past failures.
    void reset();
    // The picture may be out of step with the desktop: the next read-back is whole.
    void invalidate();
    // A whole picture is held.
    bool holdsPicture() const;
    // The bytes hold a picture of width x height: a turn keeps their count, so the count cannot tell.
    bool holdsSize(int32_t width, int32_t height) const;
    // The picture's bytes: empty before the first, and of the old size after a change of size until
    // the next picture.
    const std::vector<uint8_t> &pixels() const;

    // Takes a frame of pixels in memory (g.pixels), turned upright to uprightWidth x uprightHeight.
    void takePixels(const Grab &g, int32_t uprightWidth, int32_t uprightHeight);
    // Reads a BGRA texture back, turned upright. vouched: the backend's rectangles for this frame when
    // it vouches for them and the picture held is of the frame's size, else null; only they are copied
    // while that pays. False, with the failure counted, when it could not be read.
    bool readTexture(const Grab &g, int32_t uprightWidth, int32_t uprightHeight, const std::vector<Rect> *vouched);
    // Reads an RGBA or half-float texture back whole, converted to the native layout and upright.
    bool readConverted(const Grab &g);

    // Frames could not be read back since the last one that was.
    bool failing() const;
    // The steady time before which a frame that could not be read is not asked for again; 0 while none
    // waits. Safe beside the other calls.
    int64_t dueNs() const;
    // A frame came: the failures are over.
    void succeeded();

private:
    struct Staging {
        ComOwner<ID3D11Texture2D> texture;
        UINT width = 0;
        UINT height = 0;
        DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
    };

    bool usesRects(const Grab &g, const std::vector<Rect> *vouched) const;
    bool ensureStaging(Staging &staging, UINT width, UINT height, DXGI_FORMAT format, const char *label);
    bool mapStaging(ID3D11Texture2D *texture, D3D11_MAPPED_SUBRESOURCE &mapped, const char *label);
    // Copies rects of the mapped staging texture into the picture, which has the frame's size.
    void copyRects(const D3D11_MAPPED_SUBRESOURCE &mapped, const Grab &g, const std::vector<Rect> &rects);
    bool copyConverted(const Grab &g);
    // A whole picture of width x height was written into frameBytes.
    void holdWhole(int32_t width, int32_t height);
    void readBackFailed();
    void releaseStaging();

    std::function<void()> offerAgain;
    ID3D11Device *device = nullptr;
    ID3D11DeviceContext *context = nullptr;
    Staging staging;
    Staging sourceStaging;
    std::vector<uint8_t> frameBytes;
    int32_t pictureWidth = 0;
    int32_t pictureHeight = 0;
    std::vector<uint8_t> rotateScratch;
    bool cpuFrameValid = false;
    int32_t partialCopiesLeft = 0;
    // Frames in a row that could not be read back (staging texture or Map); 0 after a good one.
    int32_t readBackFailures = 0;
    std::atomic<int64_t> readBackDueNs{0};
};

} // namespace Vymora
