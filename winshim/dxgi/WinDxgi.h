/*
 * Declares the path from a DXGI factory to captured frames: CreateDXGIFactory1, EnumAdapters1,
 * EnumOutputs, then DuplicateOutput on the output's IDXGIOutput1. The duplication runs a loop in
 * which AcquireNextFrame yields a frame's facts and its picture, the dirty and move rectangles are
 * read while the frame is held, and ReleaseFrame gives it back before the next acquire. The
 * picture arrives as an IDXGIResource and is queried for its Direct3D texture interface. Failures
 * come back as HRESULTs, some of which, such as a timeout, are part of normal running.
 */
#pragma once
// DXGI as the capture side uses it: the factory, adapters and outputs, and Desktop Duplication of an
// output. The stand-in's outputs are the simulated machine's monitors, all on one adapter.
#include "winshim/display/WinDisplay.h"
#include "winshim/display/WinDisplayConfig.h"
#include "winshim/dxgi/ComBase.h"

enum DXGI_FORMAT {
    DXGI_FORMAT_UNKNOWN = 0,
    DXGI_FORMAT_R16G16B16A16_FLOAT = 10,
    DXGI_FORMAT_R8G8B8A8_UNORM = 28,
    DXGI_FORMAT_R8G8B8A8_UNORM_SRGB = 29,
    DXGI_FORMAT_B8G8R8A8_UNORM = 87,
    DXGI_FORMAT_B8G8R8X8_UNORM = 88,
};

// Values are steps, not degrees: a stated rotation is (value - 1) * 90 degrees, so ROTATE270, 4,
// gives 270. UNSPECIFIED, 0, must be handled before using that formula.
enum DXGI_MODE_ROTATION {
    DXGI_MODE_ROTATION_UNSPECIFIED = 0,
    DXGI_MODE_ROTATION_IDENTITY = 1,
    DXGI_MODE_ROTATION_ROTATE90 = 2,
    DXGI_MODE_ROTATION_ROTATE180 = 3,
    DXGI_MODE_ROTATION_ROTATE270 = 4,
};

enum DXGI_MODE_SCANLINE_ORDER { DXGI_MODE_SCANLINE_ORDER_UNSPECIFIED = 0 };
enum DXGI_MODE_SCALING { DXGI_MODE_SCALING_UNSPECIFIED = 0 };

struct DXGI_RATIONAL {
    UINT Numerator;
    UINT Denominator;
};

struct DXGI_MODE_DESC {
    UINT Width;
    UINT Height;
    DXGI_RATIONAL RefreshRate;
    DXGI_FORMAT Format;
    DXGI_MODE_SCANLINE_ORDER ScanlineOrdering;
    DXGI_MODE_SCALING Scaling;
};

struct DXGI_OUTPUT_DESC {
    WCHAR DeviceName[32];
    RECT DesktopCoordinates;
    BOOL AttachedToDesktop;
    DXGI_MODE_ROTATION Rotation;
    HMONITOR Monitor;
};

struct DXGI_OUTDUPL_DESC {
    DXGI_MODE_DESC ModeDesc;
    DXGI_MODE_ROTATION Rotation;
    BOOL DesktopImageInSystemMemory;
};

struct DXGI_OUTDUPL_POINTER_POSITION {
    POINT Position;
    BOOL Visible;
};

// A zero LastPresentTime means the desktop picture did not change and the frame brings pointer
// news alone; likewise a zero LastMouseUpdateTime means no pointer change.
struct DXGI_OUTDUPL_FRAME_INFO {
    LARGE_INTEGER LastPresentTime;
    LARGE_INTEGER LastMouseUpdateTime;
    UINT AccumulatedFrames;
    BOOL RectsCoalesced;
    BOOL ProtectedContentMaskedOut;
    DXGI_OUTDUPL_POINTER_POSITION PointerPosition;
    UINT TotalMetadataBufferSize;
    UINT PointerShapeBufferSize;
};

// The source has the size of DestinationRect, so its corner is enough. Moves are applied to the
// previous picture before the dirty rectangles, which may cover part of what was moved.
struct DXGI_OUTDUPL_MOVE_RECT {
    POINT SourcePoint;
    RECT DestinationRect;
};
// A POINT of 8 bytes and a RECT of 16. GetFrameMoveRects measures its buffer in bytes, so 48 bytes
// mean two records.
static_assert(sizeof(DXGI_OUTDUPL_MOVE_RECT) == 24, "move records are 24 bytes as on Windows");

constexpr HRESULT DXGI_ERROR_INVALID_CALL = static_cast<HRESULT>(0x887A0001u);
constexpr HRESULT DXGI_ERROR_NOT_FOUND = static_cast<HRESULT>(0x887A0002u);
constexpr HRESULT DXGI_ERROR_MORE_DATA = static_cast<HRESULT>(0x887A0003u);
constexpr HRESULT DXGI_ERROR_UNSUPPORTED = static_cast<HRESULT>(0x887A0004u);
constexpr HRESULT DXGI_ERROR_DEVICE_REMOVED = static_cast<HRESULT>(0x887A0005u);
constexpr HRESULT DXGI_ERROR_DRIVER_INTERNAL_ERROR = static_cast<HRESULT>(0x887A0020u);
constexpr HRESULT DXGI_ERROR_ACCESS_LOST = static_cast<HRESULT>(0x887A0026u);
// Nothing new came within the timeout: the duplication stays usable and no frame is held, whereas
// after DXGI_ERROR_ACCESS_LOST a new duplication must be made.
constexpr HRESULT DXGI_ERROR_WAIT_TIMEOUT = static_cast<HRESULT>(0x887A0027u);

class IDXGIObject : public IUnknown {
protected:
    ~IDXGIObject() = default;
};

class IDXGIOutputDuplication;
class IDXGIResource;

class IDXGIOutput : public IDXGIObject {
public:
    virtual HRESULT GetDesc(DXGI_OUTPUT_DESC *desc) = 0;

protected:
    ~IDXGIOutput() = default;
};

class IDXGIOutput1 : public IDXGIOutput {
public:
    virtual HRESULT DuplicateOutput(IUnknown *device, IDXGIOutputDuplication **duplication) = 0;

protected:
    ~IDXGIOutput1() = default;
};

class IDXGIAdapter : public IDXGIObject {
public:
    // Outputs are found by counting up from 0 until DXGI_ERROR_NOT_FOUND, which ends the list and
    // is no failure.
    virtual HRESULT EnumOutputs(UINT output, IDXGIOutput **out) = 0;

protected:
    ~IDXGIAdapter() = default;
};

struct DXGI_ADAPTER_DESC1 {
    WCHAR Description[128];
    UINT VendorId;
    UINT DeviceId;
    UINT SubSysId;
    UINT Revision;
    SIZE_T DedicatedVideoMemory;
    SIZE_T DedicatedSystemMemory;
    SIZE_T SharedSystemMemory;
    LUID AdapterLuid;
    UINT Flags;
};

class IDXGIAdapter1 : public IDXGIAdapter {
public:
    virtual HRESULT GetDesc1(DXGI_ADAPTER_DESC1 *desc) = 0;

protected:
    ~IDXGIAdapter1() = default;
};

class IDXGIFactory : public IDXGIObject {
protected:
    ~IDXGIFactory() = default;
};

class IDXGIFactory1 : public IDXGIFactory {
public:
    virtual HRESULT EnumAdapters1(UINT adapter, IDXGIAdapter1 **out) = 0;

protected:
    ~IDXGIFactory1() = default;
};

class IDXGIDevice : public IDXGIObject {
public:
    virtual HRESULT GetAdapter(IDXGIAdapter **adapter) = 0;

protected:
    ~IDXGIDevice() = default;
};

class IDXGIResource : public IDXGIObject {
protected:
    ~IDXGIResource() = default;
};

// Access rights of a shared resource opened by name.
constexpr DWORD DXGI_SHARED_RESOURCE_READ = 0x80000000u;
constexpr DWORD DXGI_SHARED_RESOURCE_WRITE = 1;
// AcquireSync's answer when the previous owner ended without releasing: the caller owns it now.
constexpr HRESULT WAIT_ABANDONED = 0x80;

// The keyed mutex of a shared texture: whoever acquires it with the key the last owner released it
// with may use the texture until it releases it, naming the key of the next owner.
class IDXGIKeyedMutex : public IDXGIObject {
public:
    // S_OK, WAIT_ABANDONED, or WAIT_TIMEOUT when the key did not come within the time.
    virtual HRESULT AcquireSync(UINT64 key, DWORD milliseconds) = 0;
    // An owner that releases with key 1 lets in the one waiting in AcquireSync for key 1.
    // WAIT_ABANDONED is 0x80, not negative, so SUCCEEDED accepts it and AcquireSync's answers must
    // be compared one by one.
    virtual HRESULT ReleaseSync(UINT64 key) = 0;

protected:
    ~IDXGIKeyedMutex() = default;
};

class IDXGIOutputDuplication : public IDXGIObject {
public:
    virtual void GetDesc(DXGI_OUTDUPL_DESC *desc) = 0;
    virtual HRESULT AcquireNextFrame(UINT timeoutInMilliseconds, DXGI_OUTDUPL_FRAME_INFO *frameInfo,
                                     IDXGIResource **desktopResource) = 0;
    // Buffer sizes are in bytes. When the buffer is too small the answer is DXGI_ERROR_MORE_DATA,
    // with the needed size in the last argument.
    virtual HRESULT GetFrameDirtyRects(UINT dirtyRectsBufferSize, RECT *dirtyRectsBuffer,
                                       UINT *dirtyRectsBufferSizeRequired) = 0;
    virtual HRESULT GetFrameMoveRects(UINT moveRectsBufferSize, DXGI_OUTDUPL_MOVE_RECT *moveRectBuffer,
                                      UINT *moveRectsBufferSizeRequired) = 0;
    virtual HRESULT ReleaseFrame() = 0;

protected:
    ~IDXGIOutputDuplication() = default;
};

extern const IID IID_IDXGIObject;
extern const IID IID_IDXGIFactory;
extern const IID IID_IDXGIFactory1;
extern const IID IID_IDXGIAdapter;
extern const IID IID_IDXGIAdapter1;
extern const IID IID_IDXGIOutput;
extern const IID IID_IDXGIOutput1;
extern const IID IID_IDXGIOutputDuplication;
extern const IID IID_IDXGIResource;
extern const IID IID_IDXGIDevice;
extern const IID IID_IDXGIKeyedMutex;

HRESULT WINAPI CreateDXGIFactory1(REFIID riid, void **factory);
