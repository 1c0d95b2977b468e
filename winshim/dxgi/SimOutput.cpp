/*
 * Answers DXGI output calls for a monitor known by name. GetDesc() and DuplicateOutput() each
 * search simMonitors() for that name, so the object may outlive its monitor: GetDesc() then still
 * succeeds with the name alone, while DuplicateOutput() answers not found. In both, a forced
 * result comes before the search.
 */
#include "winshim/dxgi/SimOutput.h"

#include "winshim/display/SimDesktop.h"
#include "winshim/dxgi/DxgiFaults.h"
#include "winshim/dxgi/SimDevice.h"
#include "winshim/dxgi/SimDuplication.h"

#include <cstring>

namespace winshim {

namespace {

bool findMonitor(const std::string &name, SimMonitor &out)
{
    for (const SimMonitor &m : simMonitors()) {
        if (m.name == name) {
            out = m;
            return true;
        }
    }
    return false;
}

} // namespace

HRESULT SimOutput::QueryInterface(REFIID riid, void **object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    HRESULT forced = S_OK;
    // The forced result is asked for on IDXGIOutput1 requests alone; the same object stays
    // reachable as a plain IDXGIOutput.
    if (riid == IID_IDXGIOutput1 && forcedResult("IDXGIOutput1", E_NOINTERFACE, forced))
        return forced;
    if (!(riid == IID_IDXGIOutput1) && !(riid == IID_IDXGIOutput) && !(riid == IID_IDXGIObject) &&
        !(riid == IID_IUnknown))
        return E_NOINTERFACE;
    *object = static_cast<IDXGIOutput1 *>(this);
    AddRef();
    return S_OK;
}

ULONG SimOutput::Release()
{
    const ULONG left = refs_.drop();
    if (left == 0)
        delete this;
    return left;
}

HRESULT SimOutput::GetDesc(DXGI_OUTPUT_DESC *desc)
{
    if (!desc)
        return E_INVALIDARG;
    HRESULT forced = S_OK;
    if (forcedResult("GetDesc", E_FAIL, forced))
        return forced;
    std::memset(desc, 0, sizeof *desc);
    // DeviceName holds 32 characters; stopping at 31 leaves the zero from memset as terminator.
    // Going through uint8_t keeps bytes above 0x7F from being sign-extended.
    for (size_t i = 0; i < name_.size() && i < 31; ++i)
        desc->DeviceName[i] = WCHAR(uint8_t(name_[i]));
    SimMonitor m;
    if (!findMonitor(name_, m))
        return S_OK;
    desc->DesktopCoordinates = {m.x, m.y, m.right(), m.bottom()};
    desc->AttachedToDesktop = m.attached ? TRUE : FALSE;
    desc->Rotation = DXGI_MODE_ROTATION(m.rotation);
    desc->Monitor = m.attached ? MonitorFromPoint({m.x, m.y}, MONITOR_DEFAULTTONULL) : nullptr;
    return S_OK;
}

HRESULT SimOutput::DuplicateOutput(IUnknown *device, IDXGIOutputDuplication **duplication)
{
    if (!duplication || !SimDevice::from(device))
        return E_INVALIDARG;
    *duplication = nullptr;
    HRESULT forced = S_OK;
    if (forcedResult("DuplicateOutput", E_ACCESSDENIED, forced))
        return forced;
    SimMonitor m;
    // A detached monitor can still be described by GetDesc(), but not duplicated.
    if (!findMonitor(name_, m) || !m.attached)
        return DXGI_ERROR_NOT_FOUND;
    *duplication = new SimDuplication(m, device);
    return S_OK;
}

} // namespace winshim
