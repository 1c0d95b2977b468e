#pragma once
// What the QML engine gets from the user interface before the first load: the skin's file selector
// and the "glyph" image provider.
#include <QString>

class QQmlEngine;

// Files under "/qml/+<skinName>/" replace the base QML files. Installing again replaces the name.
void installSkinSelector(QQmlEngine &engine, const QString &skinName);
// The engine owns the provider.
void registerGlyphProvider(QQmlEngine &engine);
