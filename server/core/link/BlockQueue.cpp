#include "server/core/link/BlockQueue.h"

#include <cstring>

namespace Vymora {

namespace {
constexpr size_t blockSize = 256 * 1024;
// Emptied blocks kept for the next burst: one holds the usual update that the socket did not take at
// once, so the steady traffic never allocates; a queue that a whole-screen burst grew gives the rest
// back as it drains, so a session holds one block here between bursts, not the burst's size.
constexpr size_t spareBlocks = 1;
} // namespace

void BlockQueue::append(const void *bytes, size_t n)
{
    if (!bytes || n == 0)
        return;
    const auto *from = static_cast<const uint8_t *>(bytes);
    total += n;
    while (n > 0) {
        if (blocks.empty() || blocks.back().end == blocks.back().capacity)
            blocks.push_back(takeBlock(blockSize));
        Block &tail = blocks.back();
        const size_t take = n < tail.capacity - tail.end ? n : tail.capacity - tail.end;
        std::memcpy(tail.bytes.get() + tail.end, from, take);
        tail.end += take;
        from += take;
        n -= take;
    }
}

void BlockQueue::prepend(const void *bytes, size_t n)
{
    if (!bytes || n == 0)
        return;
    if (empty()) {
        append(bytes, n);
        return;
    }
    Block block = takeBlock(n);
    std::memcpy(block.bytes.get(), bytes, n);
    block.end = n;
    blocks.push_front(std::move(block));
    total += n;
}

BlockQueue::Span BlockQueue::head(size_t max) const
{
    if (blocks.empty())
        return {nullptr, 0};
    const Block &front = blocks.front();
    const size_t run = front.end - front.begin;
    return {front.bytes.get() + front.begin, run < max ? run : max};
}

void BlockQueue::consume(size_t n)
{
    total -= n;
    while (n > 0) {
        Block &front = blocks.front();
        const size_t run = front.end - front.begin;
        const size_t take = n < run ? n : run;
        front.begin += take;
        n -= take;
        if (front.begin == front.end) {
            recycle(std::move(front));
            blocks.pop_front();
        }
    }
}

void BlockQueue::clear()
{
    for (Block &block : blocks)
        recycle(std::move(block));
    blocks.clear();
    total = 0;
}

size_t BlockQueue::heldBytes() const
{
    size_t held = 0;
    for (const Block &block : blocks)
        held += block.capacity;
    for (const Block &block : spare)
        held += block.capacity;
    return held;
}

BlockQueue::Block BlockQueue::takeBlock(size_t atLeast)
{
    if (!spare.empty() && spare.back().capacity >= atLeast) {
        Block block = std::move(spare.back());
        spare.pop_back();
        return block;
    }
    const size_t capacity = atLeast > blockSize ? atLeast : blockSize;
    Block block;
    block.bytes.reset(new uint8_t[capacity]);
    block.capacity = capacity;
    return block;
}

void BlockQueue::recycle(Block &&block)
{
    if (spare.size() >= spareBlocks || block.capacity != blockSize)
        return;
    block.begin = 0;
    block.end = 0;
    spare.push_back(std::move(block));
}

} // namespace Vymora
