/*
 * Creates and opens textures for the simulated device, and answers for its Direct3D and DXGI
 * interfaces through one reference count. The device makes its single context on construction and
 * releases it on destruction; callers receive further references to that same context. The
 * creating and opening calls clear the output pointer, consult the fault plan and then check the
 * details of the request, so a forced failure leaves the output null.
 */
#include "winshim/dxgi/SimDevice.h"

#include "winshim/dxgi/DxgiFaults.h"
#include "winshim/dxgi/SimAdapter.h"
#include "winshim/dxgi/SimContext.h"
#include "winshim/dxgi/SimSharedTextures.h"
#include "winshim/dxgi/SimTexture.h"

#include "winshim/machine/Machine.h"

#include <cstring>

namespace winshim {

namespace {

// The HRESULT form of the Win32 error "file not found". The cast is needed because the unsigned
// literal does not fit a signed HRESULT.
constexpr HRESULT fileNotFound = static_cast<HRESULT>(0x80070002u);

// The plan is consulted on each request for ID3D11Device1, so the answer follows the plan at that
// moment rather than being fixed when the device is made.
bool lacksDevice1()
{
    Json fault;
    return takeFault("ID3D11Device1", fault) && boolOf(member(fault, "missing"));
}

} // namespace

SimDevice::SimDevice(D3D_FEATURE_LEVEL level) : level_(level), context_(new SimContext) {}

SimDevice::~SimDevice()
{
    context_->Release();
}

SimDevice *SimDevice::from(IUnknown *object)
{
    // The pointer must go back through ID3D11Device, the type QueryInterface stored it as, because
    // the IDXGIDevice base lies at another address. The reference gained is dropped at once: the
    // result is borrowed, and the caller must keep object alive while using it.
    void *device = nullptr;
    if (!object || FAILED(object->QueryInterface(IID_ID3D11Device, &device)))
        return nullptr;
    SimDevice *found = static_cast<SimDevice *>(static_cast<ID3D11Device *>(device));
    found->Release();
    return found;
}

HRESULT SimDevice::QueryInterface(REFIID riid, void **object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (riid == IID_ID3D11Device || riid == IID_IUnknown)
        *object = static_cast<ID3D11Device *>(this);
    else if (riid == IID_ID3D11Device1 && !lacksDevice1())
        *object = static_cast<ID3D11Device1 *>(this);
    else if (riid == IID_IDXGIDevice || riid == IID_IDXGIObject)
        *object = static_cast<IDXGIDevice *>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

ULONG SimDevice::Release()
{
    const ULONG left = refs_.drop();
    if (left == 0)
        delete this;
    return left;
}

HRESULT SimDevice::CreateTexture2D(const D3D11_TEXTURE2D_DESC *desc, const D3D11_SUBRESOURCE_DATA *initialData,
                                   ID3D11Texture2D **texture)
{
    if (!desc || !texture)
        return E_INVALIDARG;
    *texture = nullptr;
    HRESULT forced = S_OK;
    if (forcedResult("CreateTexture2D", E_OUTOFMEMORY, forced))
        return forced;
    // MipLevels of 0 and 1 both pass; arrays and multisampled textures do not.
    if (desc->MipLevels > 1 || desc->ArraySize != 1 || desc->SampleDesc.Count != 1)
        return E_INVALIDARG;
    SimTexture *made = SimTexture::create(*desc);
    if (!made)
        return E_INVALIDARG;
    if (initialData && initialData->pSysMem) {
        const uint8_t *source = static_cast<const uint8_t *>(initialData->pSysMem);
        // Rows are copied one at a time because the source pitch may exceed the row's pixels. For
        // 10 pixels of 4 bytes and a pitch of 64, 40 bytes are read from offsets 0, 64, 128 and so
        // on.
        for (UINT y = 0; y < desc->Height; ++y)
            std::memcpy(made->row(y), source + size_t(y) * initialData->SysMemPitch,
                        size_t(desc->Width) * made->bytesPerPixel());
    }
    *texture = made;
    return S_OK;
}

void SimDevice::GetImmediateContext(ID3D11DeviceContext **context)
{
    if (!context)
        return;
    // The caller owns this reference and must release it; the device keeps its own.
    context_->AddRef();
    *context = context_;
}

HRESULT SimDevice::GetAdapter(IDXGIAdapter **adapter)
{
    if (!adapter)
        return E_INVALIDARG;
    *adapter = new SimAdapter;
    return S_OK;
}

HRESULT SimDevice::OpenSharedResourceByName(LPCWSTR name, DWORD desiredAccess, REFIID riid, void **resource)
{
    if (!name || !resource)
        return E_INVALIDARG;
    *resource = nullptr;
    HRESULT forced = S_OK;
    if (forcedResult("OpenSharedResourceByName", E_ACCESSDENIED, forced))
        return forced;
    if (!(desiredAccess & (DXGI_SHARED_RESOURCE_READ | DXGI_SHARED_RESOURCE_WRITE)))
        return E_INVALIDARG;
    SimTexture *texture = openSharedTexture(name);
    if (!texture)
        return fileNotFound;
    // QueryInterface takes the caller's reference, so the one held here is dropped whether or not
    // riid was supported.
    const HRESULT result = texture->QueryInterface(riid, resource);
    texture->Release();
    return result;
}

} // namespace winshim
