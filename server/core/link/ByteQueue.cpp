/*
 * Stores bytes in one vector behind a read offset, so a read normally just advances the offset,
 * and the consumed front is cut off later.
 */
#include "server/core/link/ByteQueue.h"

#include <cstring>

namespace Vymora {

namespace {
constexpr size_t compactAfter = 65536;
}

void ByteQueue::append(const void *bytes, size_t n)
{
    if (!bytes || n == 0)
        return;
    // Compacting moves the unread bytes; it is only worth it when that frees at least as much.
    if (readOffset != 0 && data.capacity() - data.size() < n && readOffset >= unread())
        compact();
    const auto *p = static_cast<const uint8_t *>(bytes);
    data.insert(data.end(), p, p + n);
}

size_t ByteQueue::read(void *dst, size_t n)
{
    const size_t m = n < unread() ? n : unread();
    if (m != 0 && dst)
        std::memcpy(dst, data.data() + readOffset, m);
    if (m == unread()) {
        clear();
        return m;
    }
    readOffset += m;
    // Compacting waits until the consumed part is at least as long as the rest: with 100000 of
    // 180000 bytes read, 80000 move down.
    if (readOffset >= compactAfter && readOffset * 2 >= data.size())
        compact();
    return m;
}

void ByteQueue::compact()
{
    if (readOffset == 0)
        return;
    const size_t rest = unread();
    std::memmove(data.data(), data.data() + readOffset, rest);
    data.resize(rest);
    readOffset = 0;
}

void ByteQueue::clear()
{
    readOffset = 0;
    // vector::clear keeps its capacity, so larger storage has to be swapped out; it is freed with
    // kept.
    if (data.capacity() <= keptCapacity) {
        data.clear();
        return;
    }
    std::vector<uint8_t> kept;
    kept.reserve(keptCapacity);
    data.swap(kept);
}

} // namespace Vymora
