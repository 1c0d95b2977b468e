// The compute side of the simulated device: buffers, views, event queries and compute shaders.
#include "winshim/dxgi/DxgiFaults.h"
#include "winshim/dxgi/SimAccessView.h"
#include "winshim/dxgi/SimBuffer.h"
#include "winshim/dxgi/SimCompiler.h"
#include "winshim/dxgi/SimDevice.h"
#include "winshim/dxgi/SimQuery.h"
#include "winshim/dxgi/SimShader.h"
#include "winshim/dxgi/SimShaderView.h"

#include <cstring>

namespace winshim {

namespace {

// Checks run from general to specific, and the staging and dynamic branches return early. The
// constant buffer size rule comes first and so holds for each usage: 64 bytes pass, 60 do not.
bool validBuffer(const D3D11_BUFFER_DESC &desc)
{
    if ((desc.BindFlags & D3D11_BIND_CONSTANT_BUFFER) && desc.ByteWidth % 16 != 0)
        return false;
    // A staging buffer is only for transfer to and from the CPU: it needs some CPU access and may
    // not be bound to the pipeline.
    if (desc.Usage == D3D11_USAGE_STAGING)
        return desc.BindFlags == 0 && desc.CPUAccessFlags != 0;
    if (desc.Usage == D3D11_USAGE_DYNAMIC)
        return desc.CPUAccessFlags == D3D11_CPU_ACCESS_WRITE && !(desc.BindFlags & D3D11_BIND_UNORDERED_ACCESS);
    // A structured buffer must hold whole elements. With a stride of 12, 48 bytes pass, while 64
    // leave a remainder of 4 and fail.
    if ((desc.MiscFlags & D3D11_RESOURCE_MISC_BUFFER_STRUCTURED) &&
        (desc.StructureByteStride == 0 || desc.ByteWidth % desc.StructureByteStride != 0))
        return false;
    // Usages other than staging and dynamic are out of the CPU's reach, so any access flag is an
    // error.
    return desc.CPUAccessFlags == 0;
}

} // namespace

HRESULT SimDevice::CreateBuffer(const D3D11_BUFFER_DESC *desc, const D3D11_SUBRESOURCE_DATA *initialData,
                                ID3D11Buffer **buffer)
{
    if (!desc || !buffer)
        return E_INVALIDARG;
    *buffer = nullptr;
    HRESULT forced = S_OK;
    if (forcedResult("CreateBuffer", E_OUTOFMEMORY, forced))
        return forced;
    if (!validBuffer(*desc))
        return E_INVALIDARG;
    SimBuffer *made = SimBuffer::create(*desc);
    if (!made)
        return E_OUTOFMEMORY;
    // The initial data must supply the buffer's full size, as no length comes with it. The pitch
    // fields are not used for buffers.
    if (initialData && initialData->pSysMem)
        std::memcpy(made->data(), initialData->pSysMem, made->size());
    *buffer = made;
    return S_OK;
}

HRESULT SimDevice::CreateShaderResourceView(ID3D11Resource *resource, const D3D11_SHADER_RESOURCE_VIEW_DESC *desc,
                                            ID3D11ShaderResourceView **view)
{
    if (!view)
        return E_INVALIDARG;
    *view = nullptr;
    HRESULT forced = S_OK;
    if (forcedResult("CreateShaderResourceView", E_OUTOFMEMORY, forced))
        return forced;
    SimTexture *texture = SimTexture::from(resource);
    if (!texture || !(texture->desc().BindFlags & D3D11_BIND_SHADER_RESOURCE))
        return E_INVALIDARG;
    // A null desc asks for the default view of the texture. A given one must be two-dimensional
    // and repeat the texture's own format, since views do not reinterpret pixels.
    if (desc && (desc->ViewDimension != D3D11_SRV_DIMENSION_TEXTURE2D || desc->Format != texture->desc().Format))
        return E_INVALIDARG;
    *view = new SimShaderView(texture);
    return S_OK;
}

HRESULT SimDevice::CreateUnorderedAccessView(ID3D11Resource *resource, const D3D11_UNORDERED_ACCESS_VIEW_DESC *desc,
                                             ID3D11UnorderedAccessView **view)
{
    // Unlike a shader resource view, this one needs a desc, because the element range is taken
    // from it.
    if (!view || !desc)
        return E_INVALIDARG;
    *view = nullptr;
    HRESULT forced = S_OK;
    if (forcedResult("CreateUnorderedAccessView", E_OUTOFMEMORY, forced))
        return forced;
    SimBuffer *buffer = SimBuffer::from(resource);
    if (!buffer || !(buffer->desc().BindFlags & D3D11_BIND_UNORDERED_ACCESS) ||
        desc->ViewDimension != D3D11_UAV_DIMENSION_BUFFER || desc->Format != DXGI_FORMAT_UNKNOWN)
        return E_INVALIDARG;
    // Ranges are counted in 4-byte elements, so a 64-byte buffer has 16. First element 12 with 4
    // elements ends at 16 and passes; with 5 it ends at 17 and fails.
    const uint64_t elements = buffer->size() / 4;
    // The sum is made in 64 bits. In 32 bits, a first element of 0xFFFFFFFF plus 1 would wrap to 0
    // and pass as in range.
    if (uint64_t(desc->Buffer.FirstElement) + desc->Buffer.NumElements > elements || desc->Buffer.NumElements == 0)
        return E_INVALIDARG;
    *view = new SimAccessView(buffer, desc->Buffer.FirstElement, desc->Buffer.NumElements);
    return S_OK;
}

HRESULT SimDevice::CreateQuery(const D3D11_QUERY_DESC *desc, ID3D11Query **query)
{
    if (!desc || !query)
        return E_INVALIDARG;
    *query = nullptr;
    HRESULT forced = S_OK;
    if (forcedResult("CreateQuery", E_OUTOFMEMORY, forced))
        return forced;
    // Event queries are the one kind End and GetData simulate: they report completion and carry no
    // other value.
    if (desc->Query != D3D11_QUERY_EVENT)
        return E_INVALIDARG;
    *query = new SimQuery;
    return S_OK;
}

HRESULT SimDevice::CreateComputeShader(const void *bytecode, SIZE_T length, ID3D11ClassLinkage *,
                                       ID3D11ComputeShader **shader)
{
    // bytecode has to be checked here because shaderNameOf builds a string from it without a null
    // test.
    if (!bytecode || !shader)
        return E_INVALIDARG;
    *shader = nullptr;
    HRESULT forced = S_OK;
    if (forcedResult("CreateComputeShader", E_INVALIDARG, forced))
        return forced;
    std::string name;
    // Compute shaders need feature level 11_0 or higher, and the blob must carry the tag
    // D3DCompile writes. The recovered name goes into the shader, where Dispatch uses it to choose
    // what to run.
    if (level_ < D3D_FEATURE_LEVEL_11_0 || !shaderNameOf(bytecode, length, name))
        return E_INVALIDARG;
    *shader = new SimShader(name);
    return S_OK;
}

} // namespace winshim
