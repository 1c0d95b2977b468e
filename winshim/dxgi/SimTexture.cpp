/*
 * Implements textures kept in ordinary memory, with rows rowPitch_ bytes apart. create() checks
 * format and size before it constructs anything, and createFrame() goes through it with a
 * single-level BGRA description. One object serves both the Direct3D and the DXGI interfaces under
 * a shared reference count.
 */
#include "winshim/dxgi/SimTexture.h"

#include "winshim/dxgi/SimSharedTextures.h"

namespace winshim {

namespace {

constexpr UINT largestSide = 16384;

// Rounds up to a multiple of 256 and adds 256 more: 7680 bytes give 7936, 100 give 512. The pitch
// thus always exceeds the row, and code that steps by width instead of pitch reads the wrong
// pixels.
UINT paddedPitch(UINT rowBytes)
{
    return (rowBytes + 255) / 256 * 256 + 256;
}

} // namespace

// bytesPerPixel() counts 8 bytes for the float format and 4 for the rest, so a format added here
// must fit that.
bool SimTexture::supported(DXGI_FORMAT format)
{
    switch (format) {
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8X8_UNORM:
        return true;
    default:
        return false;
    }
}

SimTexture *SimTexture::create(const D3D11_TEXTURE2D_DESC &desc)
{
    if (!supported(desc.Format) || desc.Width == 0 || desc.Height == 0 || desc.Width > largestSide ||
        desc.Height > largestSide)
        return nullptr;
    return new SimTexture(desc);
}

SimTexture *SimTexture::createFrame(UINT width, UINT height)
{
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc = {1, 0};
    desc.Usage = D3D11_USAGE_DEFAULT;
    return create(desc);
}

// desc_ has to be initialised first because bytesPerPixel() reads it, and rowPitch_ before bytes_.
SimTexture::SimTexture(const D3D11_TEXTURE2D_DESC &desc)
    : desc_(desc), rowPitch_(paddedPitch(desc.Width * bytesPerPixel())), bytes_(size_t(rowPitch_) * desc.Height)
{
}

SimTexture *SimTexture::from(IUnknown *object)
{
    void *texture = nullptr;
    if (!object || FAILED(object->QueryInterface(IID_ID3D11Texture2D, &texture)))
        return nullptr;
    SimTexture *found = static_cast<SimTexture *>(static_cast<ID3D11Texture2D *>(texture));
    // Gives back the reference QueryInterface() added: the result is borrowed and lives only as
    // long as the caller's hold on object.
    found->Release();
    return found;
}

UINT SimTexture::bytesPerPixel() const
{
    return desc_.Format == DXGI_FORMAT_R16G16B16A16_FLOAT ? 8 : 4;
}

HRESULT SimTexture::QueryInterface(REFIID riid, void **object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (riid == IID_ID3D11Texture2D || riid == IID_ID3D11Resource || riid == IID_IUnknown)
        *object = static_cast<ID3D11Texture2D *>(this);
    else if (riid == IID_IDXGIResource || riid == IID_IDXGIObject)
        *object = static_cast<IDXGIResource *>(this);
    else if (riid == IID_IDXGIKeyedMutex && keyed) {
        *object = keyedMutexOf(this);
        return S_OK;
    } else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

ULONG SimTexture::Release()
{
    const ULONG left = refs_.drop();
    if (left == 0)
        delete this;
    return left;
}

void SimTexture::GetDesc(D3D11_TEXTURE2D_DESC *desc)
{
    if (desc)
        *desc = desc_;
}

} // namespace winshim
