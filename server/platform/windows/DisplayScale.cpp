// The per-display Windows scale, through the two undocumented device-information requests that read
// and set a display's scale step relative to the one Windows recommends for it.
#include "server/platform/windows/DisplayTopology.h"

#include "server/base/Log.h"
#include "server/platform/windows/DisplayLogLine.h"

#include <algorithm>
#include <iterator>

namespace Vymora {

namespace {

constexpr INT32 scaleGetRequest = -3;
constexpr INT32 scaleSetRequest = -4;
constexpr int scalePercents[] = {100, 125, 150, 175, 200, 225, 250, 300, 350, 400, 450, 500};
constexpr int scaleStepCount = int(std::size(scalePercents));

struct ScaleSteps {
    DISPLAYCONFIG_DEVICE_INFO_HEADER header;
    INT32 minimum;
    INT32 current;
    INT32 maximum;
};
static_assert(sizeof(ScaleSteps) == 32, "the scale reading keeps the size Windows expects");

struct ScaleChange {
    DISPLAYCONFIG_DEVICE_INFO_HEADER header;
    INT32 step;
};
static_assert(sizeof(ScaleChange) == 24, "the scale change keeps the size Windows expects");

int percentOfStep(int index)
{
    return index >= 0 && index < scaleStepCount ? scalePercents[index] : 0;
}

int stepOfPercent(int percent)
{
    for (int i = 0; i < scaleStepCount; ++i)
        if (scalePercents[i] == percent)
            return i;
    return -1;
}

bool readSteps(const DisplayPathId &identity, ScaleSteps &steps)
{
    steps = ScaleSteps{};
    steps.header.type = scaleGetRequest;
    steps.header.size = sizeof steps;
    steps.header.adapterId = luidOf(identity.adapter);
    steps.header.id = identity.sourceId;
    return DisplayConfigGetDeviceInfo(&steps.header) == ERROR_SUCCESS;
}

} // namespace

int getScale(const DisplayPathId &id)
{
    const DisplayPathId identity = pathIdentity(id);
    ScaleSteps steps;
    if (!identity.isSet() || !readSteps(identity, steps))
        return 0;
    return percentOfStep(steps.current - steps.minimum);
}

bool setScale(const DisplayPathId &id, int percent)
{
    const DisplayPathId identity = pathIdentity(id);
    ScaleSteps steps;
    if (!identity.isSet() || !readSteps(identity, steps)) {
        logErr("per-monitor scaling is unavailable on this Windows; the display will be sharp but the text small");
        return false;
    }
    const int index = stepOfPercent(percent);
    if (index < 0)
        return false;
    const int wanted = steps.minimum + index;
    const int step = std::min(std::max(wanted, steps.minimum), steps.maximum);
    if (step != wanted)
        DisplayLogLine("topology", 0) << "Windows will not scale this display to " << percent
                                      << "%; it allows 100% to " << percentOfStep(steps.maximum - steps.minimum)
                                      << "% on a desktop this size. Using the nearest it allows.";
    ScaleChange change{};
    change.header.type = scaleSetRequest;
    change.header.size = sizeof change;
    change.header.adapterId = steps.header.adapterId;
    change.header.id = identity.sourceId;
    change.step = step;
    if (DisplayConfigSetDeviceInfo(&change.header) != ERROR_SUCCESS) {
        logErr("cannot set display scaling to %d%%", percent);
        return false;
    }
    return true;
}

} // namespace Vymora
