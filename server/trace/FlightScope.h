#pragma once
#include <cstdint>

namespace Vymora {

// A timed span on the stack: wall and thread CPU time from construction to finish (or destruction).
// Costs nothing beyond one load while the flight recorder is not enabled.
class FlightScope {
public:
    explicit FlightScope(uint16_t span);
    ~FlightScope();
    FlightScope(const FlightScope &) = delete;
    FlightScope &operator=(const FlightScope &) = delete;

    void setValue(int32_t v) { value = v; }
    // Appends the span once; later calls do nothing.
    void finish();

private:
    uint16_t span;
    int32_t value = 0;
    bool enabled;
    int64_t startNs = 0;
    int64_t cpuStartNs = 0;
};

} // namespace Vymora
