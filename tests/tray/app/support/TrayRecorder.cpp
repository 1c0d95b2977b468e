#include "tests/tray/app/support/TrayRecorder.h"

#include "tray/app/DisplayCommand.h"
#include "tray/app/Tray.h"

#include <QCoreApplication>
#include <QTemporaryDir>

TrayRecorder::TrayRecorder(Tray &tray)
{
    QObject::connect(
        &tray, &Tray::reqDisplay,
        [this](bool enabled, int w, int h, bool hidpi, bool mirror, int scale, qulonglong id, const QString &origin) {
            lines << displayCommand(enabled, w, h, hidpi, mirror, scale, id, origin);
            origins << origin;
            ids << id;
        });
    QObject::connect(&tray, &Tray::displayTrace, [this](const QString &line) { traces << line; });
    QObject::connect(&tray, &Tray::reqRescale,
                     [this](int w, int h) { lines << QStringLiteral("CAPTURE_RESIZE %1 %2").arg(w).arg(h); });
    QObject::connect(&tray, &Tray::reqBacklight, [this](int v) { lines << QStringLiteral("BACKLIGHT %1").arg(v); });
    QObject::connect(&tray, &Tray::reqWarmth, [this](int v) { lines << QStringLiteral("WARMTH %1").arg(v); });
    QObject::connect(&tray, &Tray::reqRestart, [this] { lines << QStringLiteral("RESTART"); });
    QObject::connect(&tray, &Tray::reqStart, [this] { lines << QStringLiteral("START"); });
    QObject::connect(&tray, &Tray::reqStop, [this] { lines << QStringLiteral("STOP"); });
    QObject::connect(&tray, &Tray::reqSetupCap, [this] { lines << QStringLiteral("SETUP_CAP"); });
    QObject::connect(&tray, &Tray::reqSetupRetryCap, [this] { lines << QStringLiteral("SETUP_RETRY_CAP"); });
    QObject::connect(&tray, &Tray::reqSetupNetwork, [this] { lines << QStringLiteral("SETUP_NETWORK"); });
    QObject::connect(&tray, &Tray::reqSetupDirect, [this] { lines << QStringLiteral("SETUP_DIRECT"); });
}

QStringList TrayRecorder::take()
{
    QStringList taken;
    taken.swap(lines);
    return taken;
}

void useTemporarySettings()
{
    static QTemporaryDir config;
    static int argc = 1;
    static char name[] = "tray_app_test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = nullptr;
    if (app)
        return;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    app = new QCoreApplication(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Halvorne"));
    QCoreApplication::setApplicationName(QStringLiteral("Halvorne Vare"));
}
