#pragma once
// The tray's QML windows as the start-up builds them, each named and put under the UI trace; a
// window that cannot be built is logged and the start goes on without it.
#include <QString>

class QObject;
class QQmlApplicationEngine;
class QUrl;
class Skin;

// The handler of the engine's objectCreated.
void reportQmlLoad(QObject *object, const QUrl &url);
// "qrc:/qml/<name>.qml" in a child context of the root whose "skin" is the given skin.
void buildSkinnedComponent(QQmlApplicationEngine &engine, const QString &name, Skin *skin);
