#pragma once
#include <cstddef>
#include <cstdint>

namespace Vymora::Fuzz {

// One client session, from the version exchange to the hang-up, over a client byte stream, in the
// standard dialect or the own one. The session streams a small still test pattern: a capture hub
// that published one frame and then stopped, so that a session never waits for the next one.
class SessionFuzz {
public:
    // Made once per process, before the first run.
    static void prepare(bool ownProtocol);
    static void run(const uint8_t *data, size_t size);
};

} // namespace Vymora::Fuzz
