#include "tests/tray/diagnostics/support/CaptureTestSupport.h"

#include <QGuiApplication>

void startCaptureTestProcess()
{
    if (!QGuiApplication::instance())
        qputenv("QT_QUICK_BACKEND", "software");
    startUiTestProcess();
}

QStringList recordsContaining(const QString &text, int from)
{
    QStringList found;
    const QStringList records = logRecords();
    for (int i = from; i < records.size(); ++i) {
        if (records[i].contains(text))
            found << records[i];
    }
    return found;
}
