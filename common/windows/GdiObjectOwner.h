#pragma once
// A GDI object (a bitmap, a brush, a font) that deletes itself. Header-only, so that the tray's code
// owns its objects the same way. The object must no longer be selected into a DC when it goes.
#include "common/ResourceOwner.h"
#include "winapi.h"

namespace Vymora {

template <typename Object>
struct GdiObjectTraits {
    using Handle = Object;
    static Handle none() { return nullptr; }
    static bool valid(Handle object) { return object != nullptr; }
    static void close(Handle object) { DeleteObject(object); }
};

template <typename Object = HGDIOBJ>
using GdiObjectOwner = ResourceOwner<GdiObjectTraits<Object>>;

} // namespace Vymora
