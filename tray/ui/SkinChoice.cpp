#include "tray/ui/SkinChoice.h"

#include "tray/base/TrayLog.h"
#include "tray/ui/SkinDefs.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QQuickStyle>

namespace {

// Every folder the QML engine will search for modules.
QStringList qmlImportPaths()
{
    QStringList paths = qEnvironmentVariable("QML_IMPORT_PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts);
    paths << QCoreApplication::applicationDirPath() + QStringLiteral("/qml");
    paths << QLibraryInfo::path(QLibraryInfo::QmlImportsPath);
    return paths;
}

bool styleInstalled(const QString &style)
{
    for (const QString &path : qmlImportPaths())
        if (QDir(path + QStringLiteral("/QtQuick/Controls/") + style).exists())
            return true;
    return false;
}

} // namespace

QString chooseSkin(const QStringList &arguments)
{
    QString name;
    for (const QString &argument : arguments)
        if (argument.startsWith(QLatin1String("--skin=")))
            name = argument.mid(7);
    if (name.isEmpty())
        return SkinDefs::defaultName();
    if (SkinDefs::find(name))
        return name;
    logWarning("skin") << "no skin called " << name << "; known skins are "
                       << SkinDefs::names().join(QStringLiteral(", ")) << ". Using " << SkinDefs::defaultName() << ".";
    return SkinDefs::defaultName();
}

QString skinUsage()
{
    return QStringLiteral("  --skin=NAME    which design language to draw (%1; default %2)")
        .arg(SkinDefs::names().join(QLatin1Char('|')), SkinDefs::defaultName());
}

void setSkinStyle(const QString &style)
{
    if (style.isEmpty())
        return;
    if (styleInstalled(style)) {
        QQuickStyle::setStyle(style);
        return;
    }
    logInfo("skin") << "the Qt Quick Controls style " << style << " is not installed with Qt " << qVersion()
                    << "; using Basic, over which the skin's components draw their own faces";
    QQuickStyle::setStyle(QStringLiteral("Basic"));
}
