/*
 * Hands out the simulated adapter through the DXGI factory interface. QueryInterface() and
 * AddRef() add references, Release() drops them and deletes the object at zero.
 */
#include "winshim/dxgi/SimFactory.h"

#include "winshim/dxgi/DxgiFaults.h"
#include "winshim/dxgi/SimAdapter.h"

namespace winshim {

HRESULT SimFactory::QueryInterface(REFIID riid, void **object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!(riid == IID_IDXGIFactory1) && !(riid == IID_IDXGIFactory) && !(riid == IID_IDXGIObject) &&
        !(riid == IID_IUnknown))
        return E_NOINTERFACE;
    *object = static_cast<IDXGIFactory1 *>(this);
    AddRef();
    return S_OK;
}

ULONG SimFactory::Release()
{
    const ULONG left = refs_.drop();
    if (left == 0)
        delete this;
    return left;
}

HRESULT SimFactory::EnumAdapters1(UINT adapter, IDXGIAdapter1 **out)
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    // The forced result is asked for before the index is looked at, so it can replace the answer
    // for adapter 0 too.
    HRESULT forced = S_OK;
    if (forcedResult("EnumAdapters1", DXGI_ERROR_NOT_FOUND, forced))
        return forced;
    // Index 1 already answers not found, which ends a caller's enumeration loop.
    if (adapter != 0)
        return DXGI_ERROR_NOT_FOUND;
    *out = new SimAdapter;
    return S_OK;
}

} // namespace winshim
