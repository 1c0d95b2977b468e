#pragma once
// At most a fixed number of log lines a second from one source that a peer can drive as fast as it
// likes (a client's settings, the tray's lines about a client): a flood still shows, in part, and the
// first line let through after some were held back says how many, so the log stays readable and
// bounded. Used from one thread at a time; it holds no lock.
#include "server/base/SteadyClock.h"

#include <cstdint>
#include <string>

namespace Vymora {

class LineAllowance {
public:
    // Lines a second of a source a peer drives: enough to follow a person, few enough to stay small.
    static constexpr int peerDrivenPerSecond = 10;

    // what: the held-back lines as the count names them ("setting lines").
    explicit LineAllowance(const char *what, int perSecond = peerDrivenPerSecond, SteadyClockNs clock = steadyNowNs);

    // True when the line may be printed now, with " (N earlier <what> left out)" appended when some
    // were held back before it; false, and the line counted, when this second's allowance is spent.
    bool admit(std::string &line);

private:
    const int perSecond_;
    const char *what_;
    const SteadyClockNs clock_;
    int64_t secondStartNs_ = 0;
    bool started_ = false;
    int linesThisSecond_ = 0;
    int64_t leftOut_ = 0;
};

} // namespace Vymora
