#pragma once
#include "server/platform/windows/PendingSource.h"

namespace Vymora {

// Capture through GDI blits: not in this build yet.
class GdiSource : public PendingSource {
public:
    GdiSource() : PendingSource("GDI", "this build cannot capture through GDI yet") {}
};

} // namespace Vymora
