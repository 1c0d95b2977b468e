// The exports of dxgi.dll and d3d11.dll.
#include "winshim/dxgi/DriverTypes.h"
#include "winshim/dxgi/DxgiFaults.h"
#include "winshim/dxgi/SimDevice.h"
#include "winshim/dxgi/SimFactory.h"

HRESULT WINAPI CreateDXGIFactory1(REFIID riid, void **factory)
{
    if (!factory)
        return E_POINTER;
    *factory = nullptr;
    HRESULT forced = S_OK;
    if (winshim::moduleAbsent({u"dxgi.dll"}, forced) || winshim::forcedResult("CreateDXGIFactory1", E_FAIL, forced))
        return forced;
    // The new factory starts with the creator's reference. A successful QueryInterface adds the
    // caller's, so the Release leaves one; after a failed one the Release destroys the factory.
    winshim::SimFactory *made = new winshim::SimFactory;
    const HRESULT result = made->QueryInterface(riid, factory);
    made->Release();
    return result;
}

HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter *, D3D_DRIVER_TYPE driverType, HMODULE, UINT,
                                 const D3D_FEATURE_LEVEL *featureLevels, UINT featureLevelCount, UINT,
                                 ID3D11Device **device, D3D_FEATURE_LEVEL *featureLevel,
                                 ID3D11DeviceContext **immediateContext)
{
    // Both outputs are cleared before anything can fail, so every error return leaves them null.
    if (device)
        *device = nullptr;
    if (immediateContext)
        *immediateContext = nullptr;
    HRESULT forced = S_OK;
    if (winshim::moduleAbsent({u"d3d11.dll", u"dxgi.dll"}, forced)
        || winshim::forcedResult("D3D11CreateDevice", E_FAIL, forced))
        return forced;
    D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_1;
    if (featureLevels && featureLevelCount > 0) {
        // Takes the first listed level not above 11_1: {12_1, 12_0, 11_0} gives 11_0, and a list
        // with only higher levels is refused. Without a list the level is 11_1.
        UINT i = 0;
        while (i < featureLevelCount && featureLevels[i] > D3D_FEATURE_LEVEL_11_1)
            ++i;
        if (i == featureLevelCount)
            return E_INVALIDARG;
        level = featureLevels[i];
    }
    if (winshim::driverTypeOutcome(driverType, level, forced))
        return forced;
    if (featureLevel)
        *featureLevel = level;
    // A caller may pass neither output just to learn the level, which is why it is stored before
    // this return.
    if (!device && !immediateContext)
        return S_FALSE;
    winshim::SimDevice *made = new winshim::SimDevice(level);
    // The context must be fetched while the creator's reference is still held, since the Release
    // below may destroy the device. A requested device takes over that reference without an
    // AddRef.
    if (immediateContext)
        made->GetImmediateContext(immediateContext);
    if (device)
        *device = made;
    else
        made->Release();
    return S_OK;
}
