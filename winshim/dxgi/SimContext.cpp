#include "winshim/dxgi/SimContext.h"

#include "winshim/dxgi/DxgiFaults.h"
#include "winshim/dxgi/SimTexture.h"
#include "winshim/machine/Machine.h"

#include <algorithm>
#include <cstring>

namespace winshim {

namespace {

void countCopy(const SimTexture &src)
{
    if (!src.origin.empty())
        tallyMonitor(src.origin, "copies");
}

// Copies the rectangle [left, right) x [top, bottom) of src to (x, y) of dst, clipped to both.
void copyRect(SimTexture &dst, UINT x, UINT y, const SimTexture &src, UINT left, UINT top, UINT right, UINT bottom)
{
    if (src.bytesPerPixel() != dst.bytesPerPixel())
        return;
    right = std::min(right, src.desc().Width);
    bottom = std::min(bottom, src.desc().Height);
    if (left >= right || top >= bottom || x >= dst.desc().Width || y >= dst.desc().Height)
        return;
    const UINT width = std::min(right - left, dst.desc().Width - x);
    const UINT height = std::min(bottom - top, dst.desc().Height - y);
    const UINT bpp = src.bytesPerPixel();
    for (UINT row = 0; row < height; ++row)
        std::memcpy(dst.row(y + row) + size_t(x) * bpp, src.row(top + row) + size_t(left) * bpp, size_t(width) * bpp);
}

} // namespace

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
    const ULONG left = refs_.drop();
    if (left == 0)
        delete this;
    return left;
}

void SimContext::CopyResource(ID3D11Resource *dst, ID3D11Resource *src)
{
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
    const D3D11_BOX whole{0, 0, 0, from->desc().Width, from->desc().Height, 1};
    const D3D11_BOX &box = srcBox ? *srcBox : whole;
    copyRect(*to, dstX, dstY, *from, box.left, box.top, box.right, box.bottom);
    countCopy(*from);
}

HRESULT SimContext::Map(ID3D11Resource *resource, UINT subresource, D3D11_MAP mapType, UINT,
                        D3D11_MAPPED_SUBRESOURCE *mapped)
{
    SimTexture *texture = SimTexture::from(resource);
    if (!texture || !mapped || subresource != 0 || mapType != D3D11_MAP_READ)
        return E_INVALIDARG;
    HRESULT forced = S_OK;
    if (forcedResult("Map", DXGI_ERROR_DEVICE_REMOVED, forced))
        return forced;
    if (texture->desc().Usage != D3D11_USAGE_STAGING || !(texture->desc().CPUAccessFlags & D3D11_CPU_ACCESS_READ) ||
        texture->mapped)
        return E_INVALIDARG;
    texture->mapped = true;
    mapped->pData = texture->row(0);
    mapped->RowPitch = texture->rowPitch();
    mapped->DepthPitch = texture->rowPitch() * texture->desc().Height;
    return S_OK;
}

void SimContext::Unmap(ID3D11Resource *resource, UINT)
{
    SimTexture *texture = SimTexture::from(resource);
    if (texture)
        texture->mapped = false;
}

} // namespace winshim
