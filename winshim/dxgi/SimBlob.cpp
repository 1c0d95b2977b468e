/*
 * Gives compiler output blobs their COM identity and lifetime: QueryInterface adds a reference for
 * the caller, and the Release that reaches 0 destroys the bytes.
 */
#include "winshim/dxgi/SimBlob.h"

namespace winshim {

HRESULT SimBlob::QueryInterface(REFIID riid, void **object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!(riid == IID_ID3DBlob) && !(riid == IID_IUnknown))
        return E_NOINTERFACE;
    *object = static_cast<ID3DBlob *>(this);
    AddRef();
    return S_OK;
}

ULONG SimBlob::Release()
{
    const ULONG left = refs_.drop();
    if (left == 0)
        delete this;
    return left;
}

} // namespace winshim
