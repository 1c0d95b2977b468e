#pragma once

namespace Vymora {

// Makes the process per-monitor DPI aware with the newest call the system has.
void setDpiAwareness();

} // namespace Vymora
