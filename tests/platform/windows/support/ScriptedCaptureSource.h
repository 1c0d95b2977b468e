#pragma once
#include "common/windows/ComOwner.h"
#include "server/platform/windows/ICaptureSource.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace Vymora {

// One answer of a scripted backend: the frame it hands over (if any) and the number grab returns.
struct ScriptedStep {
    int32_t answer = ICaptureSource::Delivered;
    Grab grab;
    std::vector<uint8_t> pixels; // CPU frames; grab.pixels points here when handed over
    std::vector<Rect> rects;     // grab.rects points here when handed over
    ComOwner<ID3D11Texture2D> texture;
    int32_t sourceWidth = -1; // when not -1, what size() reports from this step on
    int32_t sourceHeight = -1;
    bool newDevice = false; // the backend makes a new device before this step
};

// A capture backend that plays back a script, one step per grab; nothing new once it runs out.
// It owns a stand-in Direct3D device for texture frames.
class ScriptedCaptureSource : public ICaptureSource {
public:
    ScriptedCaptureSource(int32_t width, int32_t height);

    bool open() override { return true; }
    void close() override {}
    const char *name() override { return "scripted"; }
    ID3D11Device *device() override { return device_.get(); }
    ID3D11DeviceContext *context() override { return context_.get(); }
    RECT desktopRect() override { return {100, 50, 100 + width_, 50 + height_}; }
    void size(int32_t &width, int32_t &height) override;
    bool pollDisplayChange() override;
    int32_t grab(const std::function<bool(const Grab &)> &onGrab) override;
    void setScaleTarget(int32_t width, int32_t height) override;
    void noteDamage(bool changed) override { notes.push_back(changed); }

    // A default-usage texture of the given format filled from rows of rowBytes bytes each.
    ComOwner<ID3D11Texture2D> makeTexture(int32_t width, int32_t height, uint32_t format, const uint8_t *rows,
                                          uint64_t rowBytes);
    void makeDevice();

    std::deque<std::unique_ptr<ScriptedStep>> steps;
    std::vector<bool> notes;
    bool displayChanged = false;
    int32_t scaleWidth = 0;
    int32_t scaleHeight = 0;

private:
    int32_t width_;
    int32_t height_;
    ComOwner<ID3D11Device> device_;
    ComOwner<ID3D11DeviceContext> context_;
    std::unique_ptr<ScriptedStep> current_;
};

} // namespace Vymora
