#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vymora {

// A growable byte queue that does not shift its bytes on every read: consumed bytes are only
// reclaimed when enough of them have piled up, or when an append would not fit otherwise. Once it has
// drained it keeps at most keptCapacity bytes of storage: a burst gives back what it needed beyond
// that, while the usual traffic below it never allocates.
struct ByteQueue {
    static constexpr size_t keptCapacity = 262144;

    std::vector<uint8_t> data;
    size_t readOffset = 0;

    size_t unread() const { return data.size() - readOffset; }
    bool empty() const { return unread() == 0; }

    void append(const void *bytes, size_t n);
    // Copies and consumes up to n bytes into dst (dst may be null to drop them); returns the count.
    size_t read(void *dst, size_t n);
    void compact();
    // Empties the queue, giving back storage beyond keptCapacity.
    void clear();
};

} // namespace Vymora
