#include "server/host/HostOutput.h"

#include "winapi.h"

#include <cstdio>
#include <cstdlib>

namespace Vymora {

namespace {

void writeLine(FILE *stream, const QString &line)
{
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

void printLine(const QString &line)
{
    writeLine(stdout, line);
}

void printErrorLine(const QString &line)
{
    writeLine(stderr, line);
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
