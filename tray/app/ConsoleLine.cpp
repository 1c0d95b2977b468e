/*
 * Writes one line to standard output as UTF-8, flushed at once.
 */
#include "tray/app/ConsoleLine.h"

#include <cstdio>

void printConsoleLine(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}
