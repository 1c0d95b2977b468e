#include "tray/ui/QmlEngineSetup.h"

#include "tray/app/TrayLog.h"
#include "tray/ui/GlyphProvider.h"
#include "tray/ui/Glyphs.h"

#include <QQmlEngine>
#include <QQmlFileSelector>

void installSkinSelector(QQmlEngine &engine, const QString &skinName)
{
    auto *selector = new QQmlFileSelector(&engine, &engine);
    selector->setExtraSelectors({skinName});
    logInfo("skin") << "file selector +" << skinName;
}

void registerGlyphProvider(QQmlEngine &engine)
{
    engine.addImageProvider(Glyphs::providerName, new Glyphs::Provider);
}
