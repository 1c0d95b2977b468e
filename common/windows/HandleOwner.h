#pragma once
// A kernel handle that closes itself: one owner, moved and never copied. Header-only, so that the
// tray's code owns its handles the same way without linking the server's platform library.
#include "winapi.h"

#include <utility>

namespace Vymora {

class HandleOwner {
public:
    HandleOwner() = default;
    explicit HandleOwner(HANDLE handle) : handle(handle) {}
    HandleOwner(HandleOwner &&other) noexcept : handle(other.release()) {}
    HandleOwner &operator=(HandleOwner &&other) noexcept
    {
        reset(other.release());
        return *this;
    }
    HandleOwner(const HandleOwner &) = delete;
    HandleOwner &operator=(const HandleOwner &) = delete;
    ~HandleOwner() { reset(); }

    // The functions that open handles report failure in two ways: NULL and INVALID_HANDLE_VALUE.
    static bool valid(HANDLE handle) { return handle && handle != INVALID_HANDLE_VALUE; }

    HANDLE get() const { return handle; }
    explicit operator bool() const { return valid(handle); }

    // Hands the handle to another owner; this one forgets it without closing it.
    HANDLE release() { return std::exchange(handle, nullptr); }

    // Closes the handle held (when it is open) and takes the next one.
    void reset(HANDLE next = nullptr)
    {
        HANDLE previous = std::exchange(handle, next);
        if (valid(previous) && previous != next)
            CloseHandle(previous);
    }

private:
    HANDLE handle = nullptr;
};

} // namespace Vymora
