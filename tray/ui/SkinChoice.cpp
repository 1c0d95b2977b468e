#include "tray/ui/SkinChoice.h"

#include "tray/app/TrayLog.h"
#include "tray/ui/SkinDefs.h"

QString chooseSkin(const QStringList &arguments)
{
    QString chosen = SkinDefs::defaultName();
    for (const QString &argument : arguments) {
        if (!argument.startsWith(QLatin1String("--skin=")))
            continue;
        const QString name = argument.mid(7);
        if (SkinDefs::find(name)) {
            chosen = name;
            continue;
        }
        logWarning("skin") << "unknown skin " << name << ", using " << SkinDefs::defaultName();
    }
    return chosen;
}

QString skinUsage()
{
    return QStringLiteral("  --skin=NAME    which design language to draw (%1; default %2)")
        .arg(SkinDefs::names().join(QLatin1Char('|')), SkinDefs::defaultName());
}
