/*
 * Declares the Direct3D 11 types, interfaces and entry point that the simulated device and its
 * callers share; apart from defaulted destructors it holds no code. D3D11CreateDevice yields a
 * device and its immediate context: the device creates resources, views, queries and shaders, and
 * the context binds, copies, dispatches and maps them. A CPU read-back goes from a default texture
 * through CopyResource into a staging one, then Map, rows read by RowPitch, and Unmap. Compute
 * work binds shader and views, calls Dispatch and ends an event query that GetData polls.
 */
#pragma once
// Direct3D 11 as the capture side uses it: a device on an adapter, 2D textures (default and staging),
// the immediate context's copies and mapping, and the compute side (buffers, views, event queries, compute
// shaders and Dispatch). Textures and buffers are plain memory; copies and dispatches run at once.
#include "winshim/dxgi/WinDxgi.h"

// An explicit adapter goes with D3D_DRIVER_TYPE_UNKNOWN: Direct3D 11 rejects HARDWARE together
// with a non-null adapter, since the adapter already settles the driver.
enum D3D_DRIVER_TYPE {
    D3D_DRIVER_TYPE_UNKNOWN = 0,
    D3D_DRIVER_TYPE_HARDWARE = 1,
    D3D_DRIVER_TYPE_WARP = 5,
};

// Values grow with the level, 0xa100 for 10.1 being below 0xb000 for 11.0, so code may compare
// levels with < and >=.
enum D3D_FEATURE_LEVEL {
    D3D_FEATURE_LEVEL_10_0 = 0xa000,
    D3D_FEATURE_LEVEL_10_1 = 0xa100,
    D3D_FEATURE_LEVEL_11_0 = 0xb000,
    D3D_FEATURE_LEVEL_11_1 = 0xb100,
};

constexpr UINT D3D11_SDK_VERSION = 7;

enum D3D11_CREATE_DEVICE_FLAG {
    D3D11_CREATE_DEVICE_BGRA_SUPPORT = 0x20,
};

enum D3D11_USAGE {
    D3D11_USAGE_DEFAULT = 0,
    D3D11_USAGE_IMMUTABLE = 1,
    D3D11_USAGE_DYNAMIC = 2,
    D3D11_USAGE_STAGING = 3,
};

enum D3D11_CPU_ACCESS_FLAG {
    D3D11_CPU_ACCESS_WRITE = 0x10000,
    D3D11_CPU_ACCESS_READ = 0x20000,
};

enum D3D11_MAP {
    D3D11_MAP_READ = 1,
    D3D11_MAP_WRITE_DISCARD = 4,
};

// Passed in Map's mapFlags, it turns a wait for the GPU into an immediate
// DXGI_ERROR_WAS_STILL_DRAWING, which means try again later and not that the device failed.
constexpr UINT D3D11_MAP_FLAG_DO_NOT_WAIT = 0x100000;
constexpr HRESULT DXGI_ERROR_WAS_STILL_DRAWING = static_cast<HRESULT>(0x887A000Au);

enum D3D11_BIND_FLAG {
    D3D11_BIND_CONSTANT_BUFFER = 0x4,
    D3D11_BIND_SHADER_RESOURCE = 0x8,
    D3D11_BIND_UNORDERED_ACCESS = 0x80,
};

enum D3D11_RESOURCE_MISC_FLAG {
    D3D11_RESOURCE_MISC_BUFFER_STRUCTURED = 0x40,
};

// ByteWidth counts bytes, not elements. Direct3D 11 wants a constant buffer's size in multiples of
// 16, so 20 bytes of constants need 32, and a structured buffer's size in multiples of
// StructureByteStride.
struct D3D11_BUFFER_DESC {
    UINT ByteWidth;
    D3D11_USAGE Usage;
    UINT BindFlags;
    UINT CPUAccessFlags;
    UINT MiscFlags;
    UINT StructureByteStride;
};

enum D3D11_SRV_DIMENSION {
    D3D11_SRV_DIMENSION_TEXTURE2D = 4,
};

struct D3D11_TEX2D_SRV {
    UINT MostDetailedMip;
    UINT MipLevels;
};

struct D3D11_SHADER_RESOURCE_VIEW_DESC {
    DXGI_FORMAT Format;
    D3D11_SRV_DIMENSION ViewDimension;
    union {
        D3D11_TEX2D_SRV Texture2D;
    };
};

enum D3D11_UAV_DIMENSION {
    D3D11_UAV_DIMENSION_BUFFER = 1,
};

// Counts elements, not bytes: a whole 1024-byte buffer with a stride of 4 is FirstElement 0 and
// NumElements 256.
struct D3D11_BUFFER_UAV {
    UINT FirstElement;
    UINT NumElements;
    UINT Flags;
};

struct D3D11_UNORDERED_ACCESS_VIEW_DESC {
    DXGI_FORMAT Format;
    D3D11_UAV_DIMENSION ViewDimension;
    union {
        D3D11_BUFFER_UAV Buffer;
    };
};

enum D3D11_QUERY {
    D3D11_QUERY_EVENT = 0,
};

struct D3D11_QUERY_DESC {
    D3D11_QUERY Query;
    UINT MiscFlags;
};

constexpr UINT D3D11_ASYNC_GETDATA_DONOTFLUSH = 0x1;

struct DXGI_SAMPLE_DESC {
    UINT Count;
    UINT Quality;
};

struct D3D11_TEXTURE2D_DESC {
    UINT Width;
    UINT Height;
    UINT MipLevels;
    UINT ArraySize;
    DXGI_FORMAT Format;
    DXGI_SAMPLE_DESC SampleDesc;
    D3D11_USAGE Usage;
    UINT BindFlags;
    UINT CPUAccessFlags;
    UINT MiscFlags;
};

struct D3D11_SUBRESOURCE_DATA {
    const void *pSysMem;
    UINT SysMemPitch;
    UINT SysMemSlicePitch;
};

// Row y starts at pData + y * RowPitch. RowPitch may exceed the width in bytes, so a picture is
// copied row by row unless the two are equal.
struct D3D11_MAPPED_SUBRESOURCE {
    void *pData;
    UINT RowPitch;
    UINT DepthPitch;
};

// right, bottom and back are exclusive: left 10 and right 20 copy ten columns. For a 2D texture
// front is 0 and back is 1; equal front and back make the box empty and nothing is copied.
struct D3D11_BOX {
    UINT left;
    UINT top;
    UINT front;
    UINT right;
    UINT bottom;
    UINT back;
};

class ID3D11DeviceChild : public IUnknown {
protected:
    // Protected and non-virtual, as in the other interfaces here: deleting through an interface
    // pointer does not compile, so lifetime runs through AddRef and Release.
    ~ID3D11DeviceChild() = default;
};

class ID3D11Resource : public ID3D11DeviceChild {
protected:
    ~ID3D11Resource() = default;
};

class ID3D11Texture2D : public ID3D11Resource {
public:
    virtual void GetDesc(D3D11_TEXTURE2D_DESC *desc) = 0;

protected:
    ~ID3D11Texture2D() = default;
};

class ID3D11Buffer : public ID3D11Resource {
public:
    virtual void GetDesc(D3D11_BUFFER_DESC *desc) = 0;

protected:
    ~ID3D11Buffer() = default;
};

class ID3D11View : public ID3D11DeviceChild {
protected:
    ~ID3D11View() = default;
};

class ID3D11ShaderResourceView : public ID3D11View {
protected:
    ~ID3D11ShaderResourceView() = default;
};

class ID3D11UnorderedAccessView : public ID3D11View {
protected:
    ~ID3D11UnorderedAccessView() = default;
};

class ID3D11Asynchronous : public ID3D11DeviceChild {
protected:
    ~ID3D11Asynchronous() = default;
};

class ID3D11Query : public ID3D11Asynchronous {
protected:
    ~ID3D11Query() = default;
};

class ID3D11ComputeShader : public ID3D11DeviceChild {
protected:
    ~ID3D11ComputeShader() = default;
};

// Only ever passed as null by the product.
class ID3D11ClassLinkage;
class ID3D11ClassInstance;

class ID3D11DeviceContext : public ID3D11DeviceChild {
public:
    virtual void CopyResource(ID3D11Resource *dst, ID3D11Resource *src) = 0;
    // A null srcBox means the whole source subresource. Both copies name the destination first and
    // return nothing, so a caller gets no error code from them.
    virtual void CopySubresourceRegion(ID3D11Resource *dst, UINT dstSubresource, UINT dstX, UINT dstY, UINT dstZ,
                                       ID3D11Resource *src, UINT srcSubresource, const D3D11_BOX *srcBox) = 0;
    virtual HRESULT Map(ID3D11Resource *resource, UINT subresource, D3D11_MAP mapType, UINT mapFlags,
                        D3D11_MAPPED_SUBRESOURCE *mapped) = 0;
    virtual void Unmap(ID3D11Resource *resource, UINT subresource) = 0;
    virtual void CSSetShader(ID3D11ComputeShader *shader, ID3D11ClassInstance *const *instances,
                             UINT instanceCount) = 0;
    virtual void CSSetShaderResources(UINT startSlot, UINT count, ID3D11ShaderResourceView *const *views) = 0;
    virtual void CSSetUnorderedAccessViews(UINT startSlot, UINT count, ID3D11UnorderedAccessView *const *views,
                                           const UINT *initialCounts) = 0;
    virtual void CSSetConstantBuffers(UINT startSlot, UINT count, ID3D11Buffer *const *buffers) = 0;
    // Arguments count thread groups, not pixels: with 8 x 8 threads a group, 1920 x 1080 needs 240
    // x 135 groups; round up when the size does not divide evenly.
    virtual void Dispatch(UINT groupsX, UINT groupsY, UINT groupsZ) = 0;
    virtual void End(ID3D11Asynchronous *async) = 0;
    // S_FALSE means the query has not finished, and SUCCEEDED accepts it, so compare with S_OK.
    virtual HRESULT GetData(ID3D11Asynchronous *async, void *data, UINT dataSize, UINT flags) = 0;

protected:
    ~ID3D11DeviceContext() = default;
};

class ID3D11Device : public IUnknown {
public:
    virtual HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC *desc, const D3D11_SUBRESOURCE_DATA *initialData,
                                    ID3D11Texture2D **texture) = 0;
    virtual D3D_FEATURE_LEVEL GetFeatureLevel() = 0;
    virtual void GetImmediateContext(ID3D11DeviceContext **context) = 0;
    virtual HRESULT CreateBuffer(const D3D11_BUFFER_DESC *desc, const D3D11_SUBRESOURCE_DATA *initialData,
                                 ID3D11Buffer **buffer) = 0;
    virtual HRESULT CreateShaderResourceView(ID3D11Resource *resource, const D3D11_SHADER_RESOURCE_VIEW_DESC *desc,
                                             ID3D11ShaderResourceView **view) = 0;
    virtual HRESULT CreateUnorderedAccessView(ID3D11Resource *resource,
                                              const D3D11_UNORDERED_ACCESS_VIEW_DESC *desc,
                                              ID3D11UnorderedAccessView **view) = 0;
    virtual HRESULT CreateQuery(const D3D11_QUERY_DESC *desc, ID3D11Query **query) = 0;
    virtual HRESULT CreateComputeShader(const void *bytecode, SIZE_T length, ID3D11ClassLinkage *linkage,
                                        ID3D11ComputeShader **shader) = 0;

protected:
    ~ID3D11Device() = default;
};

// The device with what came with Direct3D 11.1; the capture side uses it to open shared textures.
class ID3D11Device1 : public ID3D11Device {
public:
    // A resource another process shared under name; access is DXGI_SHARED_RESOURCE_READ and/or _WRITE.
    virtual HRESULT OpenSharedResourceByName(LPCWSTR name, DWORD desiredAccess, REFIID riid, void **resource) = 0;

protected:
    ~ID3D11Device1() = default;
};

extern const IID IID_ID3D11Device;
extern const IID IID_ID3D11Device1;
extern const IID IID_ID3D11DeviceContext;
extern const IID IID_ID3D11Resource;
extern const IID IID_ID3D11Texture2D;
extern const IID IID_ID3D11Buffer;
extern const IID IID_ID3D11ShaderResourceView;
extern const IID IID_ID3D11UnorderedAccessView;
extern const IID IID_ID3D11Query;
extern const IID IID_ID3D11ComputeShader;

// featureLevels is a list in order of preference: the first one supported is chosen and reported
// in featureLevel.
HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter *adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags,
                                 const D3D_FEATURE_LEVEL *featureLevels, UINT featureLevelCount, UINT sdkVersion,
                                 ID3D11Device **device, D3D_FEATURE_LEVEL *featureLevel,
                                 ID3D11DeviceContext **immediateContext);
