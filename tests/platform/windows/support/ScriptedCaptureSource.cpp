#include "tests/platform/windows/support/ScriptedCaptureSource.h"

#include "winapi.h"

namespace Vymora {

ScriptedCaptureSource::ScriptedCaptureSource(int32_t width, int32_t height) : width_(width), height_(height)
{
    makeDevice();
}

void ScriptedCaptureSource::makeDevice()
{
    context_.reset();
    D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, device_.out(),
                      nullptr, context_.out());
}

void ScriptedCaptureSource::size(int32_t &width, int32_t &height)
{
    width = width_;
    height = height_;
}

bool ScriptedCaptureSource::pollDisplayChange()
{
    const bool changed = displayChanged;
    displayChanged = false;
    return changed;
}

void ScriptedCaptureSource::setScaleTarget(int32_t width, int32_t height)
{
    scaleWidth = width;
    scaleHeight = height;
}

int32_t ScriptedCaptureSource::grab(const std::function<bool(const Grab &)> &onGrab)
{
    if (steps.empty())
        return NothingNew;
    std::unique_ptr<ScriptedStep> step = std::move(steps.front());
    steps.pop_front();
    if (step->newDevice)
        makeDevice();
    if (step->sourceWidth != -1) {
        width_ = step->sourceWidth;
        height_ = step->sourceHeight;
    }
    const bool delivers =
        (step->answer == Delivered || step->answer == NoNewPixels) && (!step->pixels.empty() || step->texture);
    if (!delivers)
        return step->answer;
    // Like a real backend, the last frame's buffer stays alive until the next frame replaces it.
    current_ = std::move(step);
    Grab g = current_->grab;
    g.pixels = current_->pixels.empty() ? nullptr : current_->pixels.data();
    g.texture = current_->texture.get();
    g.rects = current_->rects.empty() ? nullptr : current_->rects.data();
    g.count = current_->rects.size();
    onGrab(g);
    return current_->answer;
}

ComOwner<ID3D11Texture2D> ScriptedCaptureSource::makeTexture(int32_t width, int32_t height, uint32_t format,
                                                             const uint8_t *rows, uint64_t rowBytes)
{
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = UINT(width);
    desc.Height = UINT(height);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT(format);
    desc.SampleDesc = {1, 0};
    desc.Usage = D3D11_USAGE_DEFAULT;
    const D3D11_SUBRESOURCE_DATA data{rows, UINT(rowBytes), 0};
    ComOwner<ID3D11Texture2D> texture;
    device_->CreateTexture2D(&desc, &data, texture.out());
    return texture;
}

} // namespace Vymora
