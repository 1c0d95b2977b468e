#pragma once
#include <cstdint>

namespace Vymora {

// The Windows build number from ntdll's RtlGetVersion, looked up afresh on every call; 0 when the
// module or the function is missing or the call fails. Callers cache it themselves.
uint32_t queryWindowsBuild();
// The same, looked up once per process (any thread may call); every "build N or later" rule takes 0 for
// the oldest Windows.
uint32_t windowsBuildNumber();

} // namespace Vymora
