#include "tests/platform/windows/support/ScriptedCaptureSource.h"

#include "winapi.h"

namespace Vymora {

ScriptedCaptureSource::ScriptedCaptureSource(int32_t width, int32_t height) : width_(width), height_(height)
{
    makeDevice();
}

ScriptedCaptureSource::~ScriptedCaptureSource()
{
    for (auto &step : steps)
        if (step->texture)
            step->texture->Release();
    if (current_ && current_->texture)
        current_->texture->Release();
    releaseDevice();
}

void ScriptedCaptureSource::releaseDevice()
{
    if (context_)
        context_->Release();
    if (device_)
        device_->Release();
    context_ = nullptr;
    device_ = nullptr;
}

void ScriptedCaptureSource::makeDevice()
{
    releaseDevice();
    D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device_, nullptr,
                      &context_);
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
    if (current_ && current_->texture)
        current_->texture->Release();
    current_.reset();
    if (steps.empty())
        return 0;
    current_ = std::move(steps.front());
    steps.pop_front();
    ScriptedStep &step = *current_;
    if (step.newDevice)
        makeDevice();
    if (step.sourceWidth != -1) {
        width_ = step.sourceWidth;
        height_ = step.sourceHeight;
    }
    if (step.answer != 1 && step.answer != 2)
        return step.answer;
    Grab g = step.grab;
    if (!step.pixels.empty())
        g.pixels = step.pixels.data();
    g.texture = step.texture;
    g.rects = step.rects.empty() ? nullptr : step.rects.data();
    g.count = step.rects.size();
    if ((g.pixels || g.texture) && onGrab(g))
        ++callbackAnswers;
    return step.answer;
}

ID3D11Texture2D *ScriptedCaptureSource::makeTexture(int32_t width, int32_t height, uint32_t format,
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
    ID3D11Texture2D *texture = nullptr;
    device_->CreateTexture2D(&desc, &data, &texture);
    return texture;
}

} // namespace Vymora
