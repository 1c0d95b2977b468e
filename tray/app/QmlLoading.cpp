#include "tray/app/QmlLoading.h"

#include "tray/base/TrayLog.h"
#include "tray/diagnostics/UiTrace.h"
#include "tray/ui/Skin.h"

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QUrl>
#include <QWindow>

void reportQmlLoad(QObject *object, const QUrl &url)
{
    if (!object) {
        logError("tray") << "failed to load " << url.toString() << " (the QML errors above say why)";
        return;
    }
    auto *window = qobject_cast<QWindow *>(object);
    if (!window)
        return;
    const QString fileName = url.fileName(QUrl::FullyDecoded);
    const QString name = fileName.section(QLatin1Char('.'), 0, 0).toLower();
    window->setObjectName(name);
    watchWindow(window, name);
}

void buildSkinnedComponent(QQmlApplicationEngine &engine, const QString &name, Skin *skin)
{
    const QUrl url(QStringLiteral("qrc:/qml/%1.qml").arg(name));
    auto *context = new QQmlContext(engine.rootContext(), &engine);
    context->setContextProperty(QStringLiteral("skin"), skin);
    QQmlComponent component(&engine, url);
    QObject *object = component.isReady() ? component.create(context) : nullptr;
    if (object)
        object->setParent(context);
    else
        logError("tray") << "failed to build " << name << ": " << component.errorString().trimmed();
    reportQmlLoad(object, url);
}
