/*
 * Frames the version line and the address line between two identical rules of 50 equals signs,
 * through printLine().
 */
#include "server/host/Banner.h"

#include "server/host/HostOutput.h"

namespace Vymora {

void printBanner(bool usb)
{
    const QString rule(50, QLatin1Char('='));
    printLine(rule);
    printLine(QStringLiteral("  Vymora server v26.8.14") + (usb ? QStringLiteral(" [TCP+USB]") : QString()));
    printLine(QStringLiteral("  https://halvorne.com/vymora"));
    printLine(rule);
}

} // namespace Vymora
