#include "server/core/CaptureTarget.h"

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
    if (primary || o.primary)
        return primary == o.primary;
    return index == o.index && deviceName == o.deviceName;
}

CaptureTarget &currentCaptureTarget()
{
    static CaptureTarget target;
    return target;
}

} // namespace Vymora
