#include "tray/ui/QmlEngineSetup.h"

#include "tray/app/TrayLog.h"
#include "tray/ui/GlyphProvider.h"
#include "tray/ui/Glyphs.h"

#include <QLibraryInfo>
#include <QQmlEngine>
#include <QQmlFileSelector>
#include <QVersionNumber>

namespace {

// What the components do where this Qt lacks what they would use; said once per run.
void logComponentSubstitutions()
{
    static bool said = false;
    if (said)
        return;
    said = true;
    const QVersionNumber qt = QLibraryInfo::version();
    if (qt < QVersionNumber(6, 5))
        logInfo("skin") << "Qt " << qt.toString() << " has no QtQuick.Effects; tints and the mist's bloom use "
                        << "Qt5Compat's ColorOverlay, Glow and OpacityMask";
    if (qt < QVersionNumber(6, 7))
        logInfo("skin") << "Qt " << qt.toString() << " has no curve text rendering; the debug lines render natively";
    if (qt < QVersionNumber(6, 8))
        logInfo("skin") << "Qt " << qt.toString() << " has no accessible id; a component's a11yId is its object name";
}

} // namespace

void installSkinSelector(QQmlEngine &engine, const QString &skinName)
{
    // An application engine brings a selector of its own; a second one would select twice.
    auto *selector = engine.findChild<QQmlFileSelector *>(QString(), Qt::FindDirectChildrenOnly);
    if (!selector)
        selector = new QQmlFileSelector(&engine, &engine);
    selector->setExtraSelectors({skinName});
    logInfo("skin") << "component overrides will be read from /qml/+" << skinName << "/";
    logComponentSubstitutions();
}

void registerGlyphProvider(QQmlEngine &engine)
{
    engine.addImageProvider(Glyphs::providerName, new Glyphs::Provider);
}
