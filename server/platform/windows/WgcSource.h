#pragma once
#include "server/platform/windows/PendingSource.h"

namespace Vymora {

// Capture through Windows.Graphics.Capture: not in this build yet.
class WgcSource : public PendingSource {
public:
    WgcSource()
        : PendingSource("Windows.Graphics.Capture", "this build cannot capture through Windows.Graphics.Capture yet")
    {}
};

// Whether Windows.Graphics.Capture can run here; false while this build has no such backend.
bool wgcAvailable();

} // namespace Vymora
