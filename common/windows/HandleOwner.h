#pragma once
// A kernel handle that closes itself: one owner, moved and never copied. Header-only, so that the
// tray's code owns its handles the same way without linking the server's platform library.
#include "common/ResourceOwner.h"
#include "winapi.h"

namespace Vymora {

struct HandleTraits {
    using Handle = HANDLE;
    static Handle none() { return nullptr; }
    // The functions that open handles report failure in two ways: NULL and INVALID_HANDLE_VALUE.
    static bool valid(Handle handle) { return handle && handle != INVALID_HANDLE_VALUE; }
    static void close(Handle handle) { CloseHandle(handle); }
};

// A class rather than an alias, so that a header can name it ahead of its definition.
class HandleOwner : public ResourceOwner<HandleTraits> {
public:
    using ResourceOwner::ResourceOwner;
    static bool valid(HANDLE handle) { return HandleTraits::valid(handle); }
};

} // namespace Vymora
