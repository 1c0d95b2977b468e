#include "server/platform/windows/DisplayLogLine.h"

#include "server/platform/windows/DisplayLog.h"

namespace Vymora {

DisplayLogLine::DisplayLogLine(const char *tag, int quiet)
    : tag(tag)
    , quiet(quiet)
{
}

DisplayLogLine::~DisplayLogLine()
{
    if (!quiet)
        DisplayLog::write(tag, str());
}

} // namespace Vymora
