#include "server/host/HostOutput.h"

#include "server/core/Log.h"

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
    std::_Exit(code);
}

} // namespace Vymora
