#include "tests/tray/ui/support/UiTestSupport.h"

#include "tray/base/TrayLog.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

namespace {

QTemporaryDir &logFolder()
{
    static QTemporaryDir folder;
    return folder;
}

QString logPath()
{
    return logFolder().filePath(QStringLiteral("tray.log"));
}

} // namespace

void startUiTestProcess()
{
    static int argc = 1;
    static char name[] = "Vymora";
    static char *argv[] = {name, nullptr};
    // The log starts once even where another case of the program made the application first.
    static QByteArray fileOption = QByteArray("--log-file=") + logPath().toLocal8Bit();
    static char *logArgv[] = {name, fileOption.data(), nullptr};
    if (QGuiApplication::instance()) {
        TrayLog::init(2, logArgv);
        return;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("FONTCONFIG_FILE", TEST_FONTS);
    TrayLog::init(2, logArgv);
    new QGuiApplication(argc, argv);
}

QStringList logRecords()
{
    QFile file(logPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

int recordsEndingWith(const QString &text)
{
    int count = 0;
    for (const QString &record : logRecords())
        count += record.endsWith(text) ? 1 : 0;
    return count;
}

void spin(int milliseconds)
{
    runEventsFor(milliseconds);
}
