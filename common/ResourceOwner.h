#pragma once
// An operating-system resource that gives itself back: one owner, moved and never copied. Traits
// name the handle type, the value that means none, and how the resource is closed; each kind of
// resource has its own small traits beside the code that opens it. Header-only, so that both
// programs use it without linking each other's libraries.
#include <utility>

namespace Vymora {

template <typename Traits>
class ResourceOwner {
public:
    using Handle = typename Traits::Handle;

    ResourceOwner() = default;
    explicit ResourceOwner(Handle handle) : handle(handle) {}
    ResourceOwner(ResourceOwner &&other) noexcept : handle(other.release()) {}
    ResourceOwner &operator=(ResourceOwner &&other) noexcept
    {
        reset(other.release());
        return *this;
    }
    ResourceOwner(const ResourceOwner &) = delete;
    ResourceOwner &operator=(const ResourceOwner &) = delete;
    ~ResourceOwner() { reset(); }

    Handle get() const { return handle; }
    explicit operator bool() const { return Traits::valid(handle); }

    // Hands the resource to another owner; this one forgets it without closing it.
    Handle release() { return std::exchange(handle, Traits::none()); }

    // Closes the resource held and lends the empty place to a call that opens into it (the out
    // parameter of RegOpenKeyExW and its kind).
    Handle *receive()
    {
        reset();
        return &handle;
    }

    // Closes the resource held (when there is one) and takes the next one.
    void reset(Handle next = Traits::none())
    {
        Handle previous = std::exchange(handle, next);
        if (Traits::valid(previous) && previous != next)
            Traits::close(previous);
    }

private:
    Handle handle = Traits::none();
};

} // namespace Vymora
