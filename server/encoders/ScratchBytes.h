#pragma once
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace Vymora {

// An allocator whose resize leaves the new elements unwritten. Scratch that an encoder fills before it
// reads it then grows without being zeroed, so the pages it never writes (a deflate output sized for
// the worst case, the doubled tail of an update buffer) are never touched and cost no resident memory.
template <typename T>
class UninitializedAllocator : public std::allocator<T> {
public:
    template <typename U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };

    UninitializedAllocator() = default;
    template <typename U>
    UninitializedAllocator(const UninitializedAllocator<U> &) noexcept
    {
    }

    template <typename U>
    void construct(U *p) noexcept(std::is_nothrow_default_constructible<U>::value)
    {
        ::new (static_cast<void *>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U *p, Args &&...args)
    {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
};

// Bytes an encoder writes before it reads them; only the part written holds defined values.
using ScratchBytes = std::vector<uint8_t, UninitializedAllocator<uint8_t>>;

} // namespace Vymora
