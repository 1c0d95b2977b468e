#include "tray/ui/QmlEngineSetup.h"

#include "tray/app/TrayLog.h"
#include "tray/ui/GlyphProvider.h"
#include "tray/ui/Glyphs.h"

#include <QQmlEngine>
#include <QQmlFileSelector>

void installSkinSelector(QQmlEngine &engine, const QString &skinName)
{
    // An application engine brings a selector of its own; a second one would select twice.
    auto *selector = engine.findChild<QQmlFileSelector *>(QString(), Qt::FindDirectChildrenOnly);
    if (!selector)
        selector = new QQmlFileSelector(&engine, &engine);
    selector->setExtraSelectors({skinName});
    logInfo("skin") << "component overrides will be read from /qml/+" << skinName << "/";
}

void registerGlyphProvider(QQmlEngine &engine)
{
    engine.addImageProvider(Glyphs::providerName, new Glyphs::Provider);
}
