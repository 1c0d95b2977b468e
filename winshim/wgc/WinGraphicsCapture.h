#pragma once
// Windows.Graphics.Capture through the raw Windows Runtime interfaces, and the combase entry points that
// reach them: the apartment, string references and activation factories by class name. Capture items
// are the simulated machine's monitors; frames come from their presents as Direct3D 11 textures.
// Machine member "graphicsCapture": {"supported": bool (true), "dirtyRegions": bool (false)}, the
// second saying whether sessions offer the dirty-region mode and frames their dirty regions.
#include "winshim/dxgi/WinD3D11.h"

using INT32 = int32_t;
using UINT32 = uint32_t;
using PCWSTR = const WCHAR *;
// The runtime's own truth value, one byte wide.
using boolean = uint8_t;

struct HSTRING__;
using HSTRING = HSTRING__ *;

// The caller-owned storage of a string reference; it must outlive the HSTRING made in it.
struct HSTRING_HEADER {
    void *Reserved[3];
};

enum RO_INIT_TYPE {
    RO_INIT_SINGLETHREADED = 0,
    RO_INIT_MULTITHREADED = 1,
};

enum TrustLevel {
    BaseTrust = 0,
    PartialTrust = 1,
    FullTrust = 2,
};

// The thread is already in an apartment of the other kind.
constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT E_BOUNDS = static_cast<HRESULT>(0x8000000Bu);
constexpr HRESULT RO_E_CLOSED = static_cast<HRESULT>(0x80000013u);

struct SizeInt32 {
    INT32 Width;
    INT32 Height;
};

struct RectInt32 {
    INT32 X;
    INT32 Y;
    INT32 Width;
    INT32 Height;
};

enum DirectXPixelFormat {
    DirectXPixelFormat_B8G8R8A8UIntNormalized = 87,
};

enum GraphicsCaptureDirtyRegionMode {
    GraphicsCaptureDirtyRegionMode_ReportOnly = 0,
    GraphicsCaptureDirtyRegionMode_ReportAndRender = 1,
};

class IInspectable : public IUnknown {
public:
    virtual HRESULT GetIids(ULONG *iidCount, IID **iids) = 0;
    virtual HRESULT GetRuntimeClassName(HSTRING *className) = 0;
    virtual HRESULT GetTrustLevel(TrustLevel *trustLevel) = 0;

protected:
    ~IInspectable() = default;
};

class IClosable : public IInspectable {
public:
    virtual HRESULT Close() = 0;

protected:
    ~IClosable() = default;
};

// A read-only list, as the runtime hands out collections.
template <typename T>
class IVectorView : public IInspectable {
public:
    virtual HRESULT GetAt(UINT32 index, T *item) = 0;
    virtual HRESULT get_Size(UINT32 *size) = 0;

protected:
    ~IVectorView() = default;
};

// The runtime's wrapper of a Direct3D device, and of a surface (one frame's texture).
class IDirect3DDevice : public IInspectable {
protected:
    ~IDirect3DDevice() = default;
};

class IDirect3DSurface : public IInspectable {
protected:
    ~IDirect3DSurface() = default;
};

// Reaches the Direct3D object behind a runtime wrapper.
class IDirect3DDxgiInterfaceAccess : public IUnknown {
public:
    virtual HRESULT GetInterface(REFIID iid, void **object) = 0;

protected:
    ~IDirect3DDxgiInterfaceAccess() = default;
};

class IGraphicsCaptureItem : public IInspectable {
public:
    virtual HRESULT get_Size(SizeInt32 *size) = 0;

protected:
    ~IGraphicsCaptureItem() = default;
};

class IGraphicsCaptureItemInterop : public IUnknown {
public:
    virtual HRESULT CreateForMonitor(HMONITOR monitor, REFIID iid, void **item) = 0;

protected:
    ~IGraphicsCaptureItemInterop() = default;
};

class IGraphicsCaptureSession : public IInspectable {
public:
    virtual HRESULT StartCapture() = 0;

protected:
    ~IGraphicsCaptureSession() = default;
};

// The session's optional switches: cursor capture, the yellow border, the dirty-region mode.
class IGraphicsCaptureSession2 : public IInspectable {
public:
    virtual HRESULT put_IsCursorCaptureEnabled(boolean value) = 0;

protected:
    ~IGraphicsCaptureSession2() = default;
};

class IGraphicsCaptureSession3 : public IInspectable {
public:
    virtual HRESULT put_IsBorderRequired(boolean value) = 0;

protected:
    ~IGraphicsCaptureSession3() = default;
};

class IGraphicsCaptureSession6 : public IInspectable {
public:
    virtual HRESULT put_DirtyRegionMode(GraphicsCaptureDirtyRegionMode mode) = 0;

protected:
    ~IGraphicsCaptureSession6() = default;
};

class IGraphicsCaptureSessionStatics : public IInspectable {
public:
    virtual HRESULT IsSupported(boolean *result) = 0;

protected:
    ~IGraphicsCaptureSessionStatics() = default;
};

class IDirect3D11CaptureFrame : public IInspectable {
public:
    virtual HRESULT get_Surface(IDirect3DSurface **surface) = 0;
    virtual HRESULT get_ContentSize(SizeInt32 *size) = 0;

protected:
    ~IDirect3D11CaptureFrame() = default;
};

// A frame's dirty regions, in frame coordinates; offered only where sessions have the mode.
class IDirect3D11CaptureFrame2 : public IInspectable {
public:
    virtual HRESULT get_DirtyRegions(IVectorView<RectInt32> **regions) = 0;

protected:
    ~IDirect3D11CaptureFrame2() = default;
};

class IDirect3D11CaptureFramePool : public IInspectable {
public:
    virtual HRESULT Recreate(IDirect3DDevice *device, DirectXPixelFormat format, INT32 numberOfBuffers,
                             SizeInt32 size) = 0;
    virtual HRESULT TryGetNextFrame(IDirect3D11CaptureFrame **frame) = 0;
    virtual HRESULT CreateCaptureSession(IGraphicsCaptureItem *item, IGraphicsCaptureSession **session) = 0;

protected:
    ~IDirect3D11CaptureFramePool() = default;
};

class IDirect3D11CaptureFramePoolStatics2 : public IInspectable {
public:
    virtual HRESULT CreateFreeThreaded(IDirect3DDevice *device, DirectXPixelFormat format, INT32 numberOfBuffers,
                                       SizeInt32 size, IDirect3D11CaptureFramePool **pool) = 0;

protected:
    ~IDirect3D11CaptureFramePoolStatics2() = default;
};

extern const IID IID_IInspectable;
extern const IID IID_IClosable;
extern const IID IID_IDirect3DDevice;
extern const IID IID_IDirect3DSurface;
extern const IID IID_IDirect3DDxgiInterfaceAccess;
extern const IID IID_IGraphicsCaptureItem;
extern const IID IID_IGraphicsCaptureItemInterop;
extern const IID IID_IGraphicsCaptureSession;
extern const IID IID_IGraphicsCaptureSession2;
extern const IID IID_IGraphicsCaptureSession3;
extern const IID IID_IGraphicsCaptureSession6;
extern const IID IID_IGraphicsCaptureSessionStatics;
extern const IID IID_IDirect3D11CaptureFrame;
extern const IID IID_IDirect3D11CaptureFrame2;
extern const IID IID_IDirect3D11CaptureFramePool;
extern const IID IID_IDirect3D11CaptureFramePoolStatics2;
extern const IID IID_IVectorView_RectInt32;

// combase.dll
HRESULT WINAPI RoInitialize(RO_INIT_TYPE initType);
void WINAPI RoUninitialize();
HRESULT WINAPI RoGetActivationFactory(HSTRING activatableClassId, REFIID iid, void **factory);
HRESULT WINAPI WindowsCreateStringReference(PCWSTR sourceString, UINT32 length, HSTRING_HEADER *header,
                                            HSTRING *string);
// d3d11.dll
HRESULT WINAPI CreateDirect3D11DeviceFromDXGIDevice(IDXGIDevice *dxgiDevice, IInspectable **graphicsDevice);
