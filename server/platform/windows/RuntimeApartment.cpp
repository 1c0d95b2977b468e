#include "server/platform/windows/RuntimeApartment.h"

#include "server/platform/windows/WindowsRuntime.h"

namespace Vymora {

RuntimeApartment::RuntimeApartment()
{
    const HRESULT hr = runtimeInitialize(RO_INIT_MULTITHREADED);
    initialized_ = SUCCEEDED(hr);
    usable_ = initialized_ || hr == RPC_E_CHANGED_MODE;
}

RuntimeApartment::~RuntimeApartment()
{
    if (initialized_)
        runtimeUninitialize();
}

} // namespace Vymora
