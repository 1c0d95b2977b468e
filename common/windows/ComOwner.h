#pragma once
// One reference to a COM object, given back when the owner goes. Copies take a reference of their
// own; moves hand this one over. Header-only, so that the tray's code can use it as well.
#include "winapi.h"

#include <utility>

namespace Vymora {

template <typename T>
class ComOwner {
public:
    ComOwner() = default;
    // Takes over a reference the caller already holds (as a creating call hands one out).
    explicit ComOwner(T *object) : object(object) {}
    ComOwner(const ComOwner &other) : object(other.object)
    {
        if (object)
            object->AddRef();
    }
    ComOwner(ComOwner &&other) noexcept : object(std::exchange(other.object, nullptr)) {}
    ComOwner &operator=(ComOwner other) noexcept
    {
        std::swap(object, other.object);
        return *this;
    }
    ~ComOwner() { reset(); }

    // A reference of its own to an object the caller only borrows (as a getter hands one out).
    static ComOwner copyOf(T *object)
    {
        if (object)
            object->AddRef();
        return ComOwner(object);
    }

    T *get() const { return object; }
    T *operator->() const { return object; }
    explicit operator bool() const { return object != nullptr; }

    // Gives the reference back (when there is one) and takes over next's.
    void reset(T *next = nullptr)
    {
        T *previous = std::exchange(object, next);
        if (previous)
            previous->Release();
    }

    // For a call that hands a new reference out through a T ** parameter: the old one is given back
    // first, so a second call does not leak the first object.
    T **out()
    {
        reset();
        return &object;
    }

private:
    T *object = nullptr;
};

} // namespace Vymora
