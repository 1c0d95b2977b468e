/*
 * Creates in-memory buffers, recognises them behind COM pointers and ends them with their last
 * reference.
 */
#include "winshim/dxgi/SimBuffer.h"

namespace winshim {

namespace {

constexpr UINT largestBuffer = 1u << 30;

} // namespace

SimBuffer *SimBuffer::create(const D3D11_BUFFER_DESC &desc)
{
    // Refusing sizes above 1 GiB here keeps the constructor from attempting the allocation; the
    // storage it makes starts zeroed.
    if (desc.ByteWidth == 0 || desc.ByteWidth > largestBuffer)
        return nullptr;
    return new SimBuffer(desc);
}

SimBuffer::SimBuffer(const D3D11_BUFFER_DESC &desc) : desc_(desc), bytes_(desc.ByteWidth) {}

SimBuffer *SimBuffer::from(IUnknown *object)
{
    void *buffer = nullptr;
    if (!object || FAILED(object->QueryInterface(IID_ID3D11Buffer, &buffer)))
        return nullptr;
    // The void pointer must return to ID3D11Buffer, the type QueryInterface stored, before the
    // downcast.
    SimBuffer *found = static_cast<SimBuffer *>(static_cast<ID3D11Buffer *>(buffer));
    // Drops the reference QueryInterface added, so the result is borrowed and valid only while
    // someone else holds the buffer.
    found->Release();
    return found;
}

HRESULT SimBuffer::QueryInterface(REFIID riid, void **object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!(riid == IID_ID3D11Buffer) && !(riid == IID_ID3D11Resource) && !(riid == IID_IUnknown))
        return E_NOINTERFACE;
    *object = static_cast<ID3D11Buffer *>(this);
    AddRef();
    return S_OK;
}

ULONG SimBuffer::Release()
{
    const ULONG left = refs_.drop();
    if (left == 0)
        delete this;
    return left;
}

void SimBuffer::GetDesc(D3D11_BUFFER_DESC *desc)
{
    if (desc)
        *desc = desc_;
}

} // namespace winshim
