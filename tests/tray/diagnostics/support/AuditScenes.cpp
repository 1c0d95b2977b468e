#include "tests/tray/diagnostics/support/AuditScenes.h"

#include "tray/base/TrayLog.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

QTemporaryDir &logFolder()
{
    static QTemporaryDir folder;
    return folder;
}

} // namespace

QString auditLogPath()
{
    return logFolder().filePath(QStringLiteral("tray.log"));
}

void startAuditTestProcess()
{
    static int argc = 1;
    static char name[] = "Vymora";
    static char verbose[] = "-v";
    static char *argv[] = {name, nullptr};
    if (QGuiApplication::instance())
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("FONTCONFIG_FILE", TEST_FONTS);
    static QByteArray fileOption = QByteArray("--log-file=") + auditLogPath().toLocal8Bit();
    static char *logArgv[] = {name, fileOption.data(), verbose, nullptr};
    TrayLog::init(3, logArgv);
    new QGuiApplication(argc, argv);
}

QStringList auditLogRecords()
{
    QFile file(auditLogPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList auditTextsSince(int mark)
{
    // A record reads "[  seconds] L category  text", the category padded to nine characters.
    static const QRegularExpression audit(QStringLiteral("^\\[[^\\]]*\\] ([TIWE]) audit    [ *] (.*)$"));
    QStringList texts;
    for (const QString &record : auditLogRecords().mid(mark)) {
        const QRegularExpressionMatch match = audit.match(record);
        if (match.hasMatch())
            texts.append(match.captured(1) + QLatin1Char(' ') + match.captured(2));
    }
    return texts;
}

Scene loadScene(const QString &name)
{
    Scene scene;
    scene.engine = std::make_unique<QQmlEngine>();
    QQmlComponent component(scene.engine.get(), QUrl(QStringLiteral("qrc:/qml/%1.qml").arg(name)));
    std::unique_ptr<QObject> object(component.create());
    auto *window = qobject_cast<QQuickWindow *>(object.get());
    EXPECT_NE(window, nullptr) << name.toStdString() << ": " << component.errorString().toStdString();
    if (window)
        scene.window.reset(static_cast<QQuickWindow *>(object.release()));
    return scene;
}
