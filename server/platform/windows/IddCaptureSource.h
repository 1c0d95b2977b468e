#pragma once
#include "server/platform/windows/ICaptureSource.h"
#include "server/platform/windows/IddSource.h"

#include <cstdint>
#include <memory>

namespace Vymora {

// --capture idd as a user sees it: the driver's frames while it has them, and the remaining desktop
// through Desktop Duplication (GDI where that will not start) while it has none: before its monitor
// comes up, and after it left the desktop or the driver went away. Every switch is one line, and
// each source's first frame waits for the next grab, so the plugin takes up the new device and size
// first, and the first frame a source delivers after a switch vouches for no rectangles: they tell
// what changed in that source's own history, not what differs from the other's last picture.
// Called only by the capture plugin, under its source lock.
class IddCaptureSource : public ICaptureSource {
public:
    IddCaptureSource() = default;
    ~IddCaptureSource() override;
    IddCaptureSource(const IddCaptureSource &) = delete;
    IddCaptureSource &operator=(const IddCaptureSource &) = delete;

    bool open() override;
    void close() override;
    const char *name() override { return active().name(); }
    ID3D11Device *device() override { return active().device(); }
    ID3D11DeviceContext *context() override { return active().context(); }
    RECT desktopRect() override { return active().desktopRect(); }
    void size(int32_t &width, int32_t &height) override { active().size(width, height); }
    bool pollDisplayChange() override { return active().pollDisplayChange(); }
    int32_t grab(const std::function<bool(const Grab &)> &onGrab) override;
    void setScaleTarget(int32_t width, int32_t height) override { active().setScaleTarget(width, height); }
    void noteDamage(bool changed) override { active().noteDamage(changed); }
    void startOver() override { active().startOver(); }
    uint64_t pixelsGeneration() override;

private:
    ICaptureSource &active() { return fallBack_ ? *fallBack_ : idd_; }
    // Opens Desktop Duplication, else GDI; false when neither starts.
    bool fallBack();
    void fallBackMidway(const char *situation, const char *until);
    bool backToDriver();
    int32_t grabActive(ICaptureSource &source, const std::function<bool(const Grab &)> &onGrab);

    IddSource idd_;
    // Set while the driver has no frames; fallBack_ is null when neither stand-by would start.
    bool fallingBack_ = false;
    std::unique_ptr<ICaptureSource> fallBack_;
    // Steps at every switch, so that pixels lent by one source are never taken for the other's.
    uint64_t switches_ = 0;
    // Set at every switch until the new source delivers a frame.
    bool switchedSinceFrame_ = false;
};

} // namespace Vymora
