/*
 * Measures a stack scope and appends it to the process's recorder; the decision falls at
 * construction, so a scope begun while recording is off is never recorded.
 */
#include "server/trace/FlightScope.h"

#include "server/trace/FlightRecorder.h"

namespace Vymora {

FlightScope::FlightScope(uint16_t span) : span(span), enabled(FlightRecorder::instance().isEnabled())
{
    if (!enabled)
        return;
    startNs = FlightRecorder::wallNowNs();
    cpuStartNs = FlightRecorder::threadCpuNs();
}

FlightScope::~FlightScope()
{
    finish();
}

void FlightScope::finish()
{
    if (!enabled)
        return;
    enabled = false;
    const int64_t wall = FlightRecorder::wallNowNs() - startNs;
    const int64_t cpu = FlightRecorder::threadCpuNs() - cpuStartNs;
    // Either difference can be negative, for instance after the wall clock was set back, and would
    // turn into a huge unsigned duration without the clamp.
    FlightRecorder::instance().append(span, startNs, uint64_t(wall > 0 ? wall : 0), uint64_t(cpu > 0 ? cpu : 0),
                                      value);
}

} // namespace Vymora
