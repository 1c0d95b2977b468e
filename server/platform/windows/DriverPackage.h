#pragma once
#include "winapi.h"

namespace Vymora {

// Takes the package staged from inf out of the driver store, and away from its devices. An empty
// inf, and a package that is not staged, count as removed. error is 0, or the Windows error of the
// failure.
bool removeDriverPackage(const WString &inf, DWORD *error);

} // namespace Vymora
