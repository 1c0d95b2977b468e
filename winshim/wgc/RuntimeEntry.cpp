// The exports of combase.dll that reach the runtime's classes, and the Direct3D interop of d3d11.dll.
#include "winshim/dxgi/DxgiFaults.h"
#include "winshim/dxgi/SimDevice.h"
#include "winshim/wgc/Apartment.h"
#include "winshim/wgc/SimCapture.h"

#include <cstring>
#include <string>

namespace {

// A string reference keeps its characters and length in the caller's header; the HSTRING is the header.
struct StringReference {
    // Borrowed, not copied: the caller's characters and header must both outlive the use of the
    // HSTRING.
    const WCHAR *text;
    UINT32 length;
};
static_assert(sizeof(StringReference) <= sizeof(HSTRING_HEADER), "a reference fits its header");

// Reads only strings made by WindowsCreateStringReference, since it takes the handle for a header
// with that layout. Null is the empty string, which is what that function gives for length 0.
std::u16string textOf(HSTRING string)
{
    if (!string)
        return std::u16string();
    StringReference reference;
    std::memcpy(&reference, string, sizeof reference);
    return std::u16string(reference.text, reference.length);
}

// The new object's first reference passes to the caller, who must release it. Names are compared
// exactly, and null means the class is not known.
IUnknown *factoryFor(const std::u16string &className)
{
    if (className == u"Windows.Graphics.Capture.GraphicsCaptureSession")
        return static_cast<IGraphicsCaptureSessionStatics *>(new winshim::SimSessionStatics);
    if (className == u"Windows.Graphics.Capture.GraphicsCaptureItem")
        return static_cast<IGraphicsCaptureItemInterop *>(new winshim::SimItemInterop);
    if (className == u"Windows.Graphics.Capture.Direct3D11CaptureFramePool")
        return static_cast<IDirect3D11CaptureFramePoolStatics2 *>(new winshim::SimPoolStatics);
    return nullptr;
}

} // namespace

HRESULT WINAPI WindowsCreateStringReference(PCWSTR sourceString, UINT32 length, HSTRING_HEADER *header,
                                            HSTRING *string)
{
    if (!string || !header)
        return E_INVALIDARG;
    *string = nullptr;
    HRESULT forced = S_OK;
    if (winshim::forcedResult("WindowsCreateStringReference", E_OUTOFMEMORY, forced))
        return forced;
    // An empty string is a null HSTRING, and it succeeds before the source pointer is looked at,
    // so a null source with length 0 is accepted.
    if (length == 0)
        return S_OK;
    // The terminator must stand exactly at length: "abc" passes with 3, while 2 fails because the
    // character at index 2 is 'c'. A part of a longer string therefore cannot be referenced.
    if (!sourceString || sourceString[length] != 0)
        return E_INVALIDARG;
    const StringReference reference{sourceString, length};
    // Clears the whole header first, as the reference may fill only its beginning.
    std::memset(header, 0, sizeof *header);
    std::memcpy(header, &reference, sizeof reference);
    *string = reinterpret_cast<HSTRING>(header);
    return S_OK;
}

HRESULT WINAPI RoGetActivationFactory(HSTRING activatableClassId, REFIID iid, void **factory)
{
    if (!factory)
        return E_POINTER;
    *factory = nullptr;
    HRESULT forced = S_OK;
    if (winshim::forcedResult("RoGetActivationFactory", REGDB_E_CLASSNOTREG, forced))
        return forced;
    // Comes after the fault plan, so a forced result is returned even on a thread that has no
    // apartment.
    if (!winshim::apartmentUsable())
        return CO_E_NOTINITIALIZED;
    IUnknown *made = factoryFor(textOf(activatableClassId));
    if (!made)
        return REGDB_E_CLASSNOTREG;
    // On success the caller's reference is the one QueryInterface added. If the factory lacks the
    // interface, the Release below destroys it and the caller gets the error with a null pointer.
    const HRESULT result = made->QueryInterface(iid, factory);
    made->Release();
    return result;
}

HRESULT WINAPI CreateDirect3D11DeviceFromDXGIDevice(IDXGIDevice *dxgiDevice, IInspectable **graphicsDevice)
{
    if (!graphicsDevice)
        return E_POINTER;
    *graphicsDevice = nullptr;
    HRESULT forced = S_OK;
    if (winshim::forcedResult("CreateDirect3D11DeviceFromDXGIDevice", E_FAIL, forced))
        return forced;
    ID3D11Device *device = nullptr;
    if (!dxgiDevice || FAILED(dxgiDevice->QueryInterface(IID_ID3D11Device, reinterpret_cast<void **>(&device))))
        return E_INVALIDARG;
    // The wrapper takes a reference of its own, so the one QueryInterface gave can be dropped
    // right after; the wrapper's first reference goes to the caller.
    winshim::SimRuntimeDevice *made = new winshim::SimRuntimeDevice(device);
    device->Release();
    *graphicsDevice = static_cast<IDirect3DDevice *>(made);
    return S_OK;
}
