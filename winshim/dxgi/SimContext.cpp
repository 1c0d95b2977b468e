/*
 * Carries out the device context's work on the CPU, at the moment each call is made. Copies move
 * bytes between simulated buffers or textures, and a dispatch runs a reduction from the bound
 * texture view into the bound output view, steered by the constant buffer. The binding calls must
 * therefore come before Dispatch, and they keep their objects alive through references. Completion
 * is simulated separately: a copy into a staging buffer and End on a query each take a completion
 * from gpuCompletion, which mapBuffer and GetData later consult.
 */
#include "winshim/dxgi/SimContext.h"

#include "winshim/dxgi/DxgiFaults.h"
#include "winshim/dxgi/SimAccessView.h"
#include "winshim/dxgi/SimBuffer.h"
#include "winshim/dxgi/SimQuery.h"
#include "winshim/dxgi/SimReduction.h"
#include "winshim/dxgi/SimShader.h"
#include "winshim/dxgi/SimShaderView.h"
#include "winshim/dxgi/SimTexture.h"
#include "winshim/machine/Machine.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace winshim {

namespace {

// Only a texture with an origin is counted. SimDuplication sets the origin of its desktop image to
// the monitor's name, so copies from that image are tallied under that monitor.
void countCopy(const SimTexture &src)
{
    if (!src.origin.empty())
        tallyMonitor(src.origin, "copies");
}

// Copies the rectangle [left, right) x [top, bottom) of src to (x, y) of dst, clipped to both.
void copyRect(SimTexture &dst, UINT x, UINT y, const SimTexture &src, UINT left, UINT top, UINT right, UINT bottom)
{
    // Rows are moved as raw bytes with no format conversion, so both textures must have the same
    // pixel size.
    if (src.bytesPerPixel() != dst.bytesPerPixel())
        return;
    // The source edges are clamped before the emptiness test. Past that test the unsigned
    // subtractions below cannot wrap.
    right = std::min(right, src.desc().Width);
    bottom = std::min(bottom, src.desc().Height);
    if (left >= right || top >= bottom || x >= dst.desc().Width || y >= dst.desc().Height)
        return;
    // The size is cut to what fits to the right of and below (x, y). With a target 100 wide, x =
    // 90 and a source span of 0 to 20, width is min(20, 10) = 10.
    const UINT width = std::min(right - left, dst.desc().Width - x);
    const UINT height = std::min(bottom - top, dst.desc().Height - y);
    const UINT bpp = src.bytesPerPixel();
    for (UINT row = 0; row < height; ++row)
        std::memcpy(dst.row(y + row) + size_t(x) * bpp, src.row(top + row) + size_t(left) * bpp, size_t(width) * bpp);
}

// Keeps one reference to what is bound in a slot.
template <typename T>
void bind(T *&slot, T *object)
{
    // The new reference is taken before the old one is dropped. Binding the object already in the
    // slot could otherwise destroy it when the slot holds its last reference.
    if (object)
        object->AddRef();
    if (slot)
        slot->Release();
    slot = object;
}

void copyBuffer(SimBuffer &dst, SimBuffer &src)
{
    // Buffers of different sizes share only their first bytes: 256 bytes copied into a 64-byte
    // buffer fill just those 64.
    std::memcpy(dst.data(), src.data(), std::min(dst.size(), src.size()));
    // The bytes are already in place; readyAt only holds back a later read through mapBuffer. Each
    // new copy into the staging buffer replaces the earlier time.
    if (dst.desc().Usage == D3D11_USAGE_STAGING)
        dst.readyAt = gpuCompletion().readyAt;
}

} // namespace

SimContext::~SimContext()
{
    // Binding null drops the slot's reference. The casts are needed because bind cannot deduce its
    // type from a bare nullptr.
    bind(shader_, static_cast<ID3D11ComputeShader *>(nullptr));
    bind(resource_, static_cast<ID3D11ShaderResourceView *>(nullptr));
    bind(access_, static_cast<ID3D11UnorderedAccessView *>(nullptr));
    bind(constants_, static_cast<ID3D11Buffer *>(nullptr));
}

HRESULT SimContext::QueryInterface(REFIID riid, void **object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!(riid == IID_ID3D11DeviceContext) && !(riid == IID_IUnknown))
        return E_NOINTERFACE;
    *object = static_cast<ID3D11DeviceContext *>(this);
    AddRef();
    return S_OK;
}

ULONG SimContext::Release()
{
    // The count is kept in a local because refs_ no longer exists once the object has deleted
    // itself.
    const ULONG left = refs_.drop();
    if (left == 0)
        delete this;
    return left;
}

void SimContext::CopyResource(ID3D11Resource *dst, ID3D11Resource *src)
{
    // Two buffers are tried first, then two textures of equal width and height. Any other pairing
    // is ignored, as the call has no result to report an error with.
    SimBuffer *toBuffer = SimBuffer::from(dst);
    SimBuffer *fromBuffer = SimBuffer::from(src);
    if (toBuffer && fromBuffer) {
        copyBuffer(*toBuffer, *fromBuffer);
        return;
    }
    SimTexture *to = SimTexture::from(dst);
    SimTexture *from = SimTexture::from(src);
    if (!to || !from || to->desc().Width != from->desc().Width || to->desc().Height != from->desc().Height)
        return;
    copyRect(*to, 0, 0, *from, 0, 0, from->desc().Width, from->desc().Height);
    countCopy(*from);
}

void SimContext::CopySubresourceRegion(ID3D11Resource *dst, UINT dstSubresource, UINT dstX, UINT dstY, UINT dstZ,
                                       ID3D11Resource *src, UINT srcSubresource, const D3D11_BOX *srcBox)
{
    SimTexture *to = SimTexture::from(dst);
    SimTexture *from = SimTexture::from(src);
    if (!to || !from || dstSubresource != 0 || srcSubresource != 0 || dstZ != 0)
        return;
    // Without a box the whole source is taken. The fields run left, top, front, right, bottom,
    // back, so the last 1 is the depth of a flat texture.
    const D3D11_BOX whole{0, 0, 0, from->desc().Width, from->desc().Height, 1};
    const D3D11_BOX &box = srcBox ? *srcBox : whole;
    copyRect(*to, dstX, dstY, *from, box.left, box.top, box.right, box.bottom);
    countCopy(*from);
}

HRESULT SimContext::Map(ID3D11Resource *resource, UINT subresource, D3D11_MAP mapType, UINT mapFlags,
                        D3D11_MAPPED_SUBRESOURCE *mapped)
{
    // Buffers have their own rules in mapBuffer. What follows handles textures, which can only be
    // mapped for reading.
    SimBuffer *buffer = SimBuffer::from(resource);
    if (buffer && mapped && subresource == 0)
        return mapBuffer(*buffer, mapType, mapFlags, mapped);
    SimTexture *texture = SimTexture::from(resource);
    if (!texture || !mapped || subresource != 0 || mapType != D3D11_MAP_READ)
        return E_INVALIDARG;
    HRESULT forced = S_OK;
    // The fault plan is asked only after the basic arguments pass, but before usage and mapped
    // state are checked. A forced failure leaves the texture unmapped.
    if (forcedResult("Map", DXGI_ERROR_DEVICE_REMOVED, forced))
        return forced;
    if (texture->desc().Usage != D3D11_USAGE_STAGING || !(texture->desc().CPUAccessFlags & D3D11_CPU_ACCESS_READ) ||
        texture->mapped)
        return E_INVALIDARG;
    // The flag refuses a second Map until Unmap clears it. Textures have no completion time to
    // wait for, unlike staging buffers.
    texture->mapped = true;
    mapped->pData = texture->row(0);
    mapped->RowPitch = texture->rowPitch();
    mapped->DepthPitch = texture->rowPitch() * texture->desc().Height;
    return S_OK;
}

HRESULT SimContext::mapBuffer(SimBuffer &buffer, D3D11_MAP mapType, UINT mapFlags, D3D11_MAPPED_SUBRESOURCE *mapped)
{
    const D3D11_BUFFER_DESC &desc = buffer.desc();
    // Two combinations are accepted: write-discard on a dynamic buffer, and read on a staging
    // buffer with CPU read access.
    const bool writable = mapType == D3D11_MAP_WRITE_DISCARD && desc.Usage == D3D11_USAGE_DYNAMIC;
    const bool readable = mapType == D3D11_MAP_READ && desc.Usage == D3D11_USAGE_STAGING &&
                          (desc.CPUAccessFlags & D3D11_CPU_ACCESS_READ);
    if ((!writable && !readable) || buffer.mapped)
        return E_INVALIDARG;
    HRESULT forced = S_OK;
    if (forcedResult("Map", DXGI_ERROR_DEVICE_REMOVED, forced))
        return forced;
    // Only reads wait for the simulated GPU. With the do-not-wait flag the call returns before
    // mapped is set, so the caller can simply try again; without it the thread sleeps until
    // readyAt.
    if (readable && std::chrono::steady_clock::now() < buffer.readyAt) {
        if (mapFlags & D3D11_MAP_FLAG_DO_NOT_WAIT)
            return DXGI_ERROR_WAS_STILL_DRAWING;
        std::this_thread::sleep_until(buffer.readyAt);
    }
    buffer.mapped = true;
    // The caller gets the buffer's own storage, not a copy. Constants written through it are what
    // the next Dispatch reads, with no step needed in Unmap.
    mapped->pData = buffer.data();
    mapped->RowPitch = UINT(buffer.size());
    mapped->DepthPitch = UINT(buffer.size());
    return S_OK;
}

void SimContext::Unmap(ID3D11Resource *resource, UINT)
{
    SimBuffer *buffer = SimBuffer::from(resource);
    if (buffer) {
        buffer->mapped = false;
        return;
    }
    SimTexture *texture = SimTexture::from(resource);
    if (texture)
        texture->mapped = false;
}

void SimContext::CSSetShader(ID3D11ComputeShader *shader, ID3D11ClassInstance *const *, UINT)
{
    bind(shader_, shader);
}

void SimContext::CSSetShaderResources(UINT startSlot, UINT count, ID3D11ShaderResourceView *const *views)
{
    // Only a range starting at slot 0 has an effect, and only its first entry is used. A null
    // entry there unbinds the slot, while a null array changes nothing.
    if (startSlot == 0 && count > 0 && views)
        bind(resource_, views[0]);
}

void SimContext::CSSetUnorderedAccessViews(UINT startSlot, UINT count, ID3D11UnorderedAccessView *const *views,
                                           const UINT *)
{
    if (startSlot == 0 && count > 0 && views)
        bind(access_, views[0]);
}

void SimContext::CSSetConstantBuffers(UINT startSlot, UINT count, ID3D11Buffer *const *buffers)
{
    if (startSlot == 0 && count > 0 && buffers)
        bind(constants_, buffers[0]);
}

void SimContext::Dispatch(UINT groupsX, UINT groupsY, UINT groupsZ)
{
    SimShader *shader = SimShader::from(shader_);
    SimShaderView *source = SimShaderView::from(resource_);
    SimAccessView *output = SimAccessView::from(access_);
    SimBuffer *constants = SimBuffer::from(constants_);
    // All four bindings must be present and the constant buffer must hold at least 64 bytes;
    // otherwise the dispatch does nothing.
    if (!shader || !source || !output || !constants || groupsZ == 0 || constants->size() < 64)
        return;
    // The name comes from the sourceName given to D3DCompile, carried through the code blob and
    // CreateComputeShader. Shaders compiled under another name bind normally but have no effect
    // here.
    if (shader->name() == "GpuReducer")
        emulateReduction(*source->texture(), *output, constants->data(), groupsX, groupsY);
}

void SimContext::End(ID3D11Asynchronous *async)
{
    SimQuery *query = SimQuery::from(async);
    if (!query)
        return;
    // Ending a query again replaces its completion, so the wait starts afresh.
    query->ended = true;
    query->completion = gpuCompletion();
}

HRESULT SimContext::GetData(ID3D11Asynchronous *async, void *data, UINT dataSize, UINT)
{
    SimQuery *query = SimQuery::from(async);
    // data may be null when the caller only wants the status; otherwise it must have room for
    // exactly one BOOL.
    if (!query || (data && dataSize != sizeof(BOOL)))
        return E_INVALIDARG;
    HRESULT forced = S_OK;
    if (forcedResult("GetData", DXGI_ERROR_DEVICE_REMOVED, forced))
        return forced;
    if (!query->ended)
        return S_FALSE;
    // Two delays apply in turn: a number of polls, then a point in time. With calls at 2, the
    // first two polls return S_FALSE and the third is the first to look at the clock. S_FALSE
    // counts as success for SUCCEEDED, so callers have to compare with S_OK.
    if (query->completion.calls > 0) {
        --query->completion.calls;
        return S_FALSE;
    }
    if (std::chrono::steady_clock::now() < query->completion.readyAt)
        return S_FALSE;
    if (data) {
        const BOOL done = TRUE;
        std::memcpy(data, &done, sizeof done);
    }
    return S_OK;
}

} // namespace winshim
