#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace Vymora {

// A byte queue kept in separately allocated blocks, so that appending never moves bytes already
// queued: a consumer can send straight from head() without holding the producers' lock, as long as
// only it consumes. One emptied block is kept for reuse; the others go back as the queue drains.
class BlockQueue {
public:
    struct Span {
        const uint8_t *data;
        size_t length;
    };

    size_t unread() const { return total; }
    bool empty() const { return total == 0; }
    // Storage the queue holds, its queued blocks and the emptied ones kept for reuse.
    size_t heldBytes() const;

    void append(const void *bytes, size_t n);
    // Puts n bytes before every queued byte.
    void prepend(const void *bytes, size_t n);
    // The first unread bytes that lie together in one block, at most max of them.
    Span head(size_t max) const;
    // Drops the first n unread bytes (n at most unread()).
    void consume(size_t n);
    void clear();

private:
    struct Block {
        std::unique_ptr<uint8_t[]> bytes;
        size_t capacity = 0;
        size_t begin = 0;
        size_t end = 0;
    };

    Block takeBlock(size_t atLeast);
    void recycle(Block &&block);

    std::deque<Block> blocks;
    std::vector<Block> spare;
    size_t total = 0;
};

} // namespace Vymora
