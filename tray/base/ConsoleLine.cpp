#include "tray/base/ConsoleLine.h"

#include <cstdio>

namespace {

void writeLine(const QString &line, FILE *stream)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

void printConsoleLine(const QString &line)
{
    writeLine(line, stdout);
}

void printConsoleError(const QString &line)
{
    writeLine(line, stderr);
}
