/*
 * Describes and compares capture targets and holds the process's current one behind a mutex.
 * Getter and setter copy the whole struct under the lock, so a reader cannot see half of a change.
 */
#include "server/base/CaptureTarget.h"

#include <mutex>

namespace Vymora {

std::string CaptureTarget::describe() const
{
    if (primary)
        return "primary";
    if (deviceName.empty())
        return "display " + std::to_string(index);
    std::string text;
    for (char16_t c : deviceName)
        text += c < 128 ? char(c) : '?';
    return text;
}

bool CaptureTarget::operator==(const CaptureTarget &o) const
{
    // A primary and a named target differ even when index and name agree.
    if (primary || o.primary)
        return primary == o.primary;
    return index == o.index && deviceName == o.deviceName;
}

namespace {

std::mutex targetLock;
CaptureTarget target;

} // namespace

CaptureTarget currentCaptureTarget()
{
    std::lock_guard<std::mutex> hold(targetLock);
    return target;
}

void setCurrentCaptureTarget(const CaptureTarget &wanted)
{
    std::lock_guard<std::mutex> hold(targetLock);
    target = wanted;
}

} // namespace Vymora
