#include "tray/diagnostics/UiProbe.h"

namespace UiProbe {

QString usage()
{
    return QStringLiteral("  --probe[=SECONDS]  open the menu, trace it, report and exit; no user needed\n"
                          "  --probe-shots=DIR  save what the window drew and what reached the screen\n");
}

} // namespace UiProbe

UiProbe::Plan parseProbeOptions(const QStringList &arguments)
{
    UiProbe::Plan plan;
    for (const QString &argument : arguments) {
        if (argument == QLatin1String("--probe")) {
            plan.seconds = 8;
        } else if (argument.startsWith(QLatin1String("--probe="))) {
            const int seconds = argument.mid(8).toInt();
            plan.seconds = seconds > 0 ? seconds : 8;
        } else if (argument.startsWith(QLatin1String("--probe-shots="))) {
            plan.shotsDir = argument.mid(14);
        }
    }
    return plan;
}
