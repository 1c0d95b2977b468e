#pragma once
#include "server/platform/windows/PendingSource.h"

namespace Vymora {

// Frames from the virtual display driver's frame channel: not in this build yet.
class IddSource : public PendingSource {
public:
    IddSource()
        : PendingSource("virtual display driver", "this build cannot capture from the virtual display driver yet")
    {}
};

} // namespace Vymora
