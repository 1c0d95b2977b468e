#pragma once
#include <cstddef>

namespace Vymora {

// The hash of a client's text that the echo check and the check for a repeated text compare: its bytes
// in blocks of kBlockBytes, each hashed with the hash of the blocks before it as its seed. A text is
// hashed while it arrives, each block as soon as it is complete and while its bytes are still in the
// cache, and a text at hand whole hashes to the same value: a text of megabytes is not read once more
// to be hashed.
class ClientTextHash {
public:
    static constexpr size_t kBlockBytes = size_t(64) << 10;

    // The hash of bytes[0, size).
    static size_t of(const char *bytes, size_t size);

    // Takes in the blocks of bytes[0, size), the text so far, that are complete and not yet taken.
    void extend(const char *bytes, size_t size);
    // The hash of the whole text bytes[0, size), taking in what extend has not; the next text starts
    // over.
    size_t finish(const char *bytes, size_t size);

private:
    // Any seed but 0 lets Qt hash with the processor's AES instructions where it has them: a text of
    // megabytes costs a third of the time the seedless hash takes.
    static constexpr size_t kSeed = 1;

    size_t taken = 0;
    size_t value = kSeed;
};

} // namespace Vymora
