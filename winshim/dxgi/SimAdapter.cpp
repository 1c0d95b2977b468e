/*
 * Presents the machine's monitors as the outputs of one adapter and describes that adapter. The
 * monitor list is read again on each enumeration, so an index holds only for the list of that
 * moment.
 */
#include "winshim/dxgi/SimAdapter.h"

#include "winshim/display/SimDesktop.h"
#include "winshim/dxgi/DxgiFaults.h"
#include "winshim/dxgi/SimOutput.h"

#include <cstring>

namespace winshim {

HRESULT SimAdapter::QueryInterface(REFIID riid, void **object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // One pointer serves all four ids because COM interfaces extend each other in a single line.
    if (!(riid == IID_IDXGIAdapter1) && !(riid == IID_IDXGIAdapter) && !(riid == IID_IDXGIObject) &&
        !(riid == IID_IUnknown))
        return E_NOINTERFACE;
    *object = static_cast<IDXGIAdapter1 *>(this);
    AddRef();
    return S_OK;
}

ULONG SimAdapter::Release()
{
    const ULONG left = refs_.drop();
    if (left == 0)
        delete this;
    // The count is kept in a local because the object may be gone by now.
    return left;
}

HRESULT SimAdapter::EnumOutputs(UINT output, IDXGIOutput **out)
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    HRESULT forced = S_OK;
    if (forcedResult("EnumOutputs", DXGI_ERROR_NOT_FOUND, forced))
        return forced;
    const std::vector<SimMonitor> monitors = simMonitors();
    if (output >= monitors.size())
        return DXGI_ERROR_NOT_FOUND;
    *out = new SimOutput(monitors[output].name);
    return S_OK;
}

HRESULT SimAdapter::GetDesc1(DXGI_ADAPTER_DESC1 *desc)
{
    if (!desc)
        return E_INVALIDARG;
    std::memset(desc, 0, sizeof *desc);
    const char16_t name[] = u"Simulated Display Adapter";
    std::memcpy(desc->Description, name, sizeof name);
    desc->AdapterLuid = LUID{simAdapterLuid, 0};
    return S_OK;
}

} // namespace winshim
