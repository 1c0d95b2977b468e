#pragma once
// A shader-resource view of a whole 2D texture; it keeps the texture alive.
#include "winshim/dxgi/SimChild.h"
#include "winshim/dxgi/SimTexture.h"

namespace winshim {

class SimShaderView final : public SimChild<ID3D11ShaderResourceView, IID_ID3D11ShaderResourceView> {
public:
    explicit SimShaderView(SimTexture *texture) : texture_(texture) { texture_->AddRef(); }
    ~SimShaderView() override { texture_->Release(); }
    static SimShaderView *from(IUnknown *object) { return fromAs<SimShaderView>(object); }

    SimTexture *texture() const { return texture_; }

private:
    SimTexture *texture_;
};

} // namespace winshim
