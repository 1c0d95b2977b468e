#pragma once
#include <cstdint>

namespace Vymora {

// The Windows build number from ntdll's RtlGetVersion, looked up afresh on every call; 0 when the
// module or the function is missing or the call fails. Callers cache it themselves.
uint32_t queryWindowsBuild();

} // namespace Vymora
