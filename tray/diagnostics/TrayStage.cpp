#include "tray/diagnostics/TrayStage.h"

namespace TrayStage {

QString usage()
{
    return QStringLiteral("  --stage              the tray menu in every state, with no engine\n"
                          "  --stage-shoot=DIR    walk them all and save a picture of each\n");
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
