#include "tray/diagnostics/TrayStage.h"

#include "tray/app/TrayLog.h"

namespace TrayStage {

QString usage()
{
    return QStringLiteral("  --stage              the tray menu in every state, with no engine\n"
                          "  --stage-shoot=DIR    walk them all and save a picture of each\n");
}

// The scenarios are not built yet: a shoot that asks for them says so and leaves the folder alone.
void shoot(const Plan &plan, EngineHost &, Tray &, const UiProbe::Hooks &)
{
    if (!plan.enabled || plan.shootDir.isEmpty())
        return;
    logWarning("stage") << "this build has no stage scenarios yet; nothing is shot into " << plan.shootDir;
}

} // namespace TrayStage

TrayStage::Plan parseStageOptions(const QStringList &arguments)
{
    TrayStage::Plan plan;
    for (const QString &argument : arguments) {
        if (argument == QLatin1String("--stage")) {
            plan.enabled = true;
        } else if (argument.startsWith(QLatin1String("--stage-shoot="))) {
            plan.enabled = true;
            plan.shootDir = argument.mid(14);
        }
    }
    return plan;
}
