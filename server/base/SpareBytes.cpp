#include "server/base/SpareBytes.h"

#include <utility>

namespace Vymora {

struct SpareBytes::Store {
    std::mutex mutex;
    std::string spare;
};

// Never destroyed: texts may still end while the process exits.
SpareBytes::Store &SpareBytes::store()
{
    static Store *const shared = new Store;
    return *shared;
}

// The buffer that goes is freed outside the lock.
void SpareBytes::keep(std::string bytes)
{
    if (bytes.capacity() < kLeastBytes)
        return;
    std::lock_guard<std::mutex> hold(store().mutex);
    if (bytes.capacity() > store().spare.capacity())
        std::swap(bytes, store().spare);
}

std::string SpareBytes::take(size_t bytes)
{
    std::string taken;
    if (bytes < kLeastBytes)
        return taken;
    std::lock_guard<std::mutex> hold(store().mutex);
    if (store().spare.capacity() >= bytes)
        std::swap(taken, store().spare);
    return taken;
}

// Freed outside the lock.
void SpareBytes::drop()
{
    std::string dropped;
    std::lock_guard<std::mutex> hold(store().mutex);
    std::swap(dropped, store().spare);
}

size_t SpareBytes::heldBytes()
{
    std::lock_guard<std::mutex> hold(store().mutex);
    const size_t room = store().spare.capacity();
    return room >= kLeastBytes ? room : 0;
}

} // namespace Vymora
