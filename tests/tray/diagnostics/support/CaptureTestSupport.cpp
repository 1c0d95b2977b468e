#include "tests/tray/diagnostics/support/CaptureTestSupport.h"

#include "tray/app/TrayLog.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>

namespace {

QString logPath()
{
    static QTemporaryDir folder;
    return folder.filePath(QStringLiteral("tray.log"));
}

} // namespace

void startCaptureTestProcess()
{
    static int argc = 1;
    static char name[] = "Vymora";
    static char *argv[] = {name, nullptr};
    if (QGuiApplication::instance())
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    static QByteArray fileOption = QByteArray("--log-file=") + logPath().toLocal8Bit();
    static char *logArgv[] = {name, fileOption.data(), nullptr};
    TrayLog::init(2, logArgv);
    new QGuiApplication(argc, argv);
}

QStringList captureLogRecords()
{
    QFile file(logPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList recordsContaining(const QString &text, int from)
{
    QStringList found;
    const QStringList records = captureLogRecords();
    for (int i = from; i < records.size(); ++i) {
        if (records[i].contains(text))
            found << records[i];
    }
    return found;
}

bool spinUntil(const std::function<bool()> &done, int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() >= milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}
