#pragma once
#include <cstddef>
#include <mutex>
#include <string>

namespace Vymora {

// One large byte buffer that has served its text, kept for the next large text of the process. A
// buffer of megabytes that is freed and made again costs its size once more in the pages it touches;
// a kept one is already in place. The buffer keeps its size as well as its room, so that a text
// written into it need not clear it first: its bytes are whatever the last text left.
//
// Threads: any.
class SpareBytes {
public:
    // Smaller buffers are not worth keeping: the allocator reuses them by itself.
    static constexpr size_t kLeastBytes = size_t(1) << 20;

    // Keeps bytes as the spare when it is large enough and larger than the spare held, which then goes.
    static void keep(std::string bytes);
    // The spare when it has room for at least bytes, else an empty string; none for fewer than
    // kLeastBytes, which would hold it idle.
    static std::string take(size_t bytes);
    // Gives the spare back: no large text has come for a while, and one that came once is no reason
    // to hold its size for good.
    static void drop();
    // The room of the spare held, 0 for none.
    static size_t heldBytes();

private:
    struct Store;
    static Store &store();
};

} // namespace Vymora
