#pragma once
// A window that is destroyed when its owner goes. Header-only, so that the tray's code owns its
// windows the same way. Only for a window destroyed by whoever made it: one that its own procedure
// destroys (on WM_CLOSE) is not owned here.
#include "common/ResourceOwner.h"
#include "winapi.h"

namespace Vymora {

struct WindowTraits {
    using Handle = HWND;
    static Handle none() { return nullptr; }
    static bool valid(Handle window) { return window != nullptr; }
    static void close(Handle window) { DestroyWindow(window); }
};

using WindowOwner = ResourceOwner<WindowTraits>;

} // namespace Vymora
