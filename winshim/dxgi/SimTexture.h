#pragma once
// A 2D texture in memory, also the IDXGIResource a duplication hands out. Rows are kept at a pitch
// padded beyond the pixels, so that a reader ignoring the mapped RowPitch sees the wrong picture.
#include "winshim/dxgi/RefCount.h"
#include "winshim/dxgi/WinD3D11.h"

#include <memory>
#include <string>
#include <vector>

namespace winshim {

class KeyedMutexState;

class SimTexture final : public ID3D11Texture2D, public IDXGIResource {
public:
    // Null for a format or size the stand-in does not make.
    static SimTexture *create(const D3D11_TEXTURE2D_DESC &desc);
    // A default-usage B8G8R8A8 texture, as a compositor renders frames into.
    static SimTexture *createFrame(UINT width, UINT height);
    static SimTexture *from(IUnknown *object);
    static bool supported(DXGI_FORMAT format);

    HRESULT QueryInterface(REFIID riid, void **object) override;
    ULONG AddRef() override { return refs_.add(); }
    ULONG Release() override;
    void GetDesc(D3D11_TEXTURE2D_DESC *desc) override;

    const D3D11_TEXTURE2D_DESC &desc() const { return desc_; }
    // True while the creator's reference is the only one.
    bool unshared() const { return refs_.count() == 1; }
    UINT rowPitch() const { return rowPitch_; }
    UINT bytesPerPixel() const;
    uint8_t *row(UINT y) { return bytes_.data() + size_t(y) * rowPitch_; }
    const uint8_t *row(UINT y) const { return bytes_.data() + size_t(y) * rowPitch_; }
    // The monitor whose image this is (copies from it are counted), empty for other textures.
    std::string origin;
    bool mapped = false;
    // Set for a texture shared by name: its keyed mutex, which QueryInterface then hands out.
    std::shared_ptr<KeyedMutexState> keyed;

private:
    explicit SimTexture(const D3D11_TEXTURE2D_DESC &desc);
    ~SimTexture() = default;

    RefCount refs_;
    D3D11_TEXTURE2D_DESC desc_;
    UINT rowPitch_;
    std::vector<uint8_t> bytes_;
};

} // namespace winshim
