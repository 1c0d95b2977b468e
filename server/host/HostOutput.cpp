#include "server/host/HostOutput.h"

#include "server/base/Log.h"
#include "winapi.h"

#include <cstdio>
#include <cstdlib>

namespace Vymora {

void printLine(const QString &line)
{
    logOut(line.toStdString());
}

void printErrorLine(const QString &line)
{
    logErr(line.toStdString());
}

void exitNow(int code)
{
    std::fflush(stdout);
    std::fflush(stderr);
    // Only an orderly end waits for the leak report: a failing one may be a forced exit that must
    // overtake an orderly stop already under way.
    if (code == 0)
        ReportLeaksBeforeFastExit();
    std::_Exit(code);
}

} // namespace Vymora
