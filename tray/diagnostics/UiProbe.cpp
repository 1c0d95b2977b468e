#include "tray/diagnostics/UiProbe.h"

#include "tray/app/TrayLog.h"

namespace UiProbe {

QString usage()
{
    return QStringLiteral("  --probe[=SECONDS]  open the menu, trace it, report and exit; no user needed\n"
                          "  --probe-shots=DIR  save what the window drew and what reached the screen\n");
}

namespace {

RectSource &storedRectSource()
{
    static RectSource source;
    return source;
}

} // namespace

void setRectSource(RectSource source)
{
    storedRectSource() = std::move(source);
}

RectSource rectSource()
{
    return storedRectSource();
}

// The scripted probe is not built yet: a run that asks for it says so and goes on as a normal run.
void run(const Plan &plan, const Hooks &)
{
    if (plan.seconds < 1)
        return;
    logWarning("probe") << "this build has no UI probe yet; running normally";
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
