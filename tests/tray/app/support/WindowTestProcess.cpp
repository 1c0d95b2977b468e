#include "tests/tray/app/support/WindowTestProcess.h"

#include "tray/base/TrayLog.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

namespace {

QTemporaryDir &folder()
{
    static QTemporaryDir dir;
    return dir;
}

QString logPath()
{
    return folder().filePath(QStringLiteral("tray.log"));
}

} // namespace

void startWindowTestProcess(const char *name)
{
    if (QApplication::instance())
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    qputenv("XDG_CONFIG_HOME", folder().filePath(QStringLiteral("config")).toLocal8Bit());
    static QByteArray programName = name;
    static QByteArray logOption = "--log-file=" + logPath().toLocal8Bit();
    static int argc = 2;
    static char *argv[] = {programName.data(), logOption.data(), nullptr};
    TrayLog::init(argc, argv);
    new QApplication(argc, argv);
}

QString windowTestLogText()
{
    QFile file(logPath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
