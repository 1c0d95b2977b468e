#pragma once
#include <cstdint>

namespace Vymora {

// A session's budget of bytes in flight. It follows the size of recent updates (between one and two
// average updates, at most 4 MiB) and the round-trip time: it shrinks while the round trip stays
// above its recent minimum by the queueing threshold, and grows while the client keeps it busy.
class SendWindow {
public:
    static constexpr int64_t kStartBytes = 32768;
    static constexpr int64_t kMaxBytes = 4194304;

    // One update of that many bytes was written.
    void onSample(int64_t bytes);
    // A link measurement; the goodput is not used.
    void update(int64_t goodput, int64_t outstanding, int64_t rttUs, int64_t nowUs);

    int64_t window = kStartBytes;
    int64_t estimate = 0;
    int64_t minRttUs = 0;
    int64_t minRttAtUs = 0;

private:
    void clamp();
};

// The queueing threshold in microseconds: VY_QUEUE_US (an empty value is 0), else 20000. Read once.
int64_t queueThresholdUs();

} // namespace Vymora
