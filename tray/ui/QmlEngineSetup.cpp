#include "tray/ui/QmlEngineSetup.h"

#include "tray/base/TrayLog.h"
#include "tray/ui/GlyphProvider.h"
#include "tray/ui/Glyphs.h"
#include "tray/ui/SkinDefs.h"

#include <QLibraryInfo>
#include <QQmlEngine>
#include <QQmlFileSelector>
#include <QVersionNumber>

namespace {

// Qt before 6.8 has no FluentWinUI3 style: its switch indicator and size table are not there to take
// over, so the winui switch draws its own, and the radio row and slider it would style stand on
// Basic. Said once per run, the first time a winui engine is set up.
void noteDrawnControls(const QString &skinName)
{
    static bool said = false;
    const SkinDefs::Definition *definition = SkinDefs::find(skinName);
    if (said || !definition || definition->family != SkinDefs::Family::winui
        || QLibraryInfo::version() >= QVersionNumber(6, 8))
        return;
    said = true;
    logInfo("skin") << "Qt " << qVersion() << " has no FluentWinUI3 switch indicator; the " << skinName
                    << " switch draws its own on a 40 x 20 track, and its radio row and slider stand on Basic";
}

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
                        << "Qt5Compat's ColorOverlay, FastBlur, LevelAdjust and OpacityMask";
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
    noteDrawnControls(skinName);
}

void registerGlyphProvider(QQmlEngine &engine)
{
    engine.addImageProvider(Glyphs::providerName, new Glyphs::Provider);
}
