#pragma once
#include "winapi.h"

namespace Vymora {

// The Windows Runtime's entry points as the capture side reaches them: combase's, and d3d11's interop
// for Direct3D devices, each looked up once per process (the loaded module, else the system folder's,
// else the search path's), so that the program still starts on systems without them.

// combase exports both calls that reach runtime classes.
bool runtimeActivationPresent();
// RoInitialize and RoUninitialize; E_NOINTERFACE without the entry point, nothing without its own.
HRESULT runtimeInitialize(RO_INIT_TYPE kind);
void runtimeUninitialize();
// The activation factory of the runtime class className, asked for iid; null when an entry point is
// missing or a call fails. The caller releases it.
void *activationFactory(const WCHAR *className, REFIID iid);
// The runtime's wrapper of a Direct3D device; E_NOINTERFACE without the entry point.
HRESULT runtimeDeviceFor(IDXGIDevice *device, IInspectable **runtimeDevice);

} // namespace Vymora
