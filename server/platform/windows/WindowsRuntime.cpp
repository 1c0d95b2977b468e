/*
 * Reaches the Windows Runtime through entry points looked up by name instead of linked. The
 * lookups run on first use and keep their results in statics, and the public calls test a pointer
 * before going through it. Getting a factory takes two steps, a string reference for the class
 * name and then the activation call, so both entry points must be present.
 */
#include "server/platform/windows/WindowsRuntime.h"

#include "common/windows/SystemModule.h"

#include <string>

namespace Vymora {

namespace {

using RoInitializeFn = HRESULT(WINAPI *)(RO_INIT_TYPE);
using RoUninitializeFn = void(WINAPI *)();
using RoGetActivationFactoryFn = HRESULT(WINAPI *)(HSTRING, REFIID, void **);
using WindowsCreateStringReferenceFn = HRESULT(WINAPI *)(PCWSTR, UINT32, HSTRING_HEADER *, HSTRING *);
using CreateDeviceFn = HRESULT(WINAPI *)(IDXGIDevice *, IInspectable **);

struct CombaseEntries {
    RoInitializeFn initialize = nullptr;
    RoUninitializeFn uninitialize = nullptr;
    RoGetActivationFactoryFn activationFactory = nullptr;
    WindowsCreateStringReferenceFn stringReference = nullptr;
};

// Fn must match the export's real signature and calling convention, because the cast checks
// neither. A null module gives a null pointer.
template <typename Fn>
Fn entry(HMODULE module, const char *name)
{
    return module ? reinterpret_cast<Fn>(GetProcAddress(module, name)) : nullptr;
}

CombaseEntries lookUpCombase()
{
    HMODULE combase = systemModule(VY_W("combase.dll"));
    CombaseEntries found;
    found.initialize = entry<RoInitializeFn>(combase, "RoInitialize");
    found.uninitialize = entry<RoUninitializeFn>(combase, "RoUninitialize");
    found.activationFactory = entry<RoGetActivationFactoryFn>(combase, "RoGetActivationFactory");
    found.stringReference = entry<WindowsCreateStringReferenceFn>(combase, "WindowsCreateStringReference");
    return found;
}

const CombaseEntries &combase()
{
    // Initialised once even when threads race here. A failed lookup is kept as well, so a missing
    // entry point stays missing for the life of the process.
    static const CombaseEntries entries = lookUpCombase();
    return entries;
}

CreateDeviceFn createDevice()
{
    static const CreateDeviceFn fn =
        entry<CreateDeviceFn>(systemModule(VY_W("d3d11.dll")), "CreateDirect3D11DeviceFromDXGIDevice");
    return fn;
}

} // namespace

bool runtimeActivationPresent()
{
    return combase().activationFactory && combase().stringReference;
}

HRESULT runtimeInitialize(RO_INIT_TYPE kind)
{
    return combase().initialize ? combase().initialize(kind) : E_NOINTERFACE;
}

void runtimeUninitialize()
{
    if (combase().uninitialize)
        combase().uninitialize();
}

void *activationFactory(const WCHAR *className, REFIID iid)
{
    if (!runtimeActivationPresent())
        return nullptr;
    const UINT32 length = UINT32(std::char_traits<WCHAR>::length(className));
    // A string reference does not copy the text: header and className must stay alive while name
    // is in use, and name needs no WindowsDeleteString.
    HSTRING_HEADER header;
    HSTRING name = nullptr;
    if (FAILED(combase().stringReference(className, length, &header, &name)))
        return nullptr;
    void *factory = nullptr;
    if (FAILED(combase().activationFactory(name, iid, &factory)))
        return nullptr;
    return factory;
}

HRESULT runtimeDeviceFor(IDXGIDevice *device, IInspectable **runtimeDevice)
{
    *runtimeDevice = nullptr;
    const CreateDeviceFn create = createDevice();
    return create ? create(device, runtimeDevice) : E_NOINTERFACE;
}

} // namespace Vymora
