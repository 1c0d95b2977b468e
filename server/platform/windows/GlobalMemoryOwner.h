#pragma once
// A block of global memory that frees itself: one owner, moved and never copied, until the block is
// handed to the clipboard, which frees it from then on. Header-only, as HandleOwner.
#include "winapi.h"

#include <utility>

namespace Vymora {

class GlobalMemoryOwner {
public:
    GlobalMemoryOwner() = default;
    explicit GlobalMemoryOwner(HGLOBAL memory) : memory(memory) {}
    GlobalMemoryOwner(GlobalMemoryOwner &&other) noexcept : memory(other.release()) {}
    GlobalMemoryOwner &operator=(GlobalMemoryOwner &&other) noexcept
    {
        reset(other.release());
        return *this;
    }
    GlobalMemoryOwner(const GlobalMemoryOwner &) = delete;
    GlobalMemoryOwner &operator=(const GlobalMemoryOwner &) = delete;
    ~GlobalMemoryOwner() { reset(); }

    HGLOBAL get() const { return memory; }
    explicit operator bool() const { return memory != nullptr; }

    // Hands the block to another owner (SetClipboardData); this one forgets it without freeing it.
    HGLOBAL release() { return std::exchange(memory, nullptr); }

    // Frees the block held (when there is one) and takes the next one.
    void reset(HGLOBAL next = nullptr)
    {
        HGLOBAL previous = std::exchange(memory, next);
        if (previous && previous != next)
            GlobalFree(previous);
    }

private:
    HGLOBAL memory = nullptr;
};

} // namespace Vymora
