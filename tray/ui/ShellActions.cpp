#include "tray/ui/ShellActions.h"

#include "tray/app/TrayLog.h"

#include <QFile>
#include <QFileDialog>
#include <QScreen>
#include <QStandardPaths>
#include <QTextStream>

bool promoteTrayIcon()
{
    logWarning("tray") << "this build cannot promote the tray icon yet";
    return false;
}

bool saveTextWithDialog(const QString &text, const QString &fileName, const QString &caption)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    const QString path = QFileDialog::getSaveFileName(nullptr, caption, folder + QLatin1Char('/') + fileName,
                                                      QStringLiteral("Text Files (*.txt)"));
    if (path.isEmpty())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate))
        return false;
    QTextStream out(&file);
    out.setEncoding(QStringConverter::Utf8);
    out << text;
    out.flush();
    // A short write (a full disk, a size limit) shows only in the stream's status or the file's error
    // once the buffers have gone out.
    const bool written = out.status() == QTextStream::Ok && file.flush();
    file.close();
    return written && file.error() == QFileDevice::NoError;
}

QRect availableRect(QScreen *screen)
{
    if (!screen)
        return QRect();
    const QRect available = screen->availableGeometry();
    if (!available.isEmpty() && screen->geometry().contains(available))
        return available;
    return screen->geometry();
}
