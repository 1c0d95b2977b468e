#include "tray/ui/ShellActions.h"

#include "common/windows/HandleOwner.h"
#include "common/windows/WindowsBuild.h"
#include "tray/base/LoginItem.h"
#include "tray/base/TrayLog.h"
#include "tray/ui/ExplorerProcess.h"
#include "tray/ui/IconStreams.h"
#include "winshim/include/winapi.h"

#include <QFile>
#include <QFileDialog>
#include <QStandardPaths>
#include <QTextStream>

namespace {

// The first build whose shell keeps the notification-area order in IconStreams.
constexpr uint32_t FirstIconStreamsBuild = 10240;

// Writes the promotion into the value as Explorer left it when it stopped: it saves its own state on
// the way down, and an edit of the copy read before the stop would throw that away. True when the
// value now says so (also when Explorer had already stored it that way).
bool storeWhileExplorerIsDown(const QString &exePath)
{
    const QByteArray fresh = IconStreams::read();
    if (fresh.isEmpty())
        return false;
    if (IconStreams::isPromoted(fresh, exePath))
        return true;
    const QByteArray edited = IconStreams::promote(fresh, exePath);
    return !edited.isEmpty() && IconStreams::write(edited);
}

// Stops Explorer, stores the promotion and starts Explorer again.
bool restartAroundWrite(const QList<quint32> &explorers, const QString &exePath)
{
    const Vymora::HandleOwner token(copyExplorerToken(explorers.first()));
    if (stopExplorers(explorers) == 0) {
        logWarning("tray") << "could not stop Explorer; nothing was changed";
        return false;
    }
    const bool written = storeWhileExplorerIsDown(exePath);
    const bool restarted = restartExplorer(token.get());
    if (!restarted) {
        logError("tray") << "Explorer did not come back up; the user must sign out and in";
        return false;
    }
    if (!written) {
        logWarning("tray") << "could not store the new IconStreams value";
        return false;
    }
    logInfo("tray") << "the icon will be on the taskbar from now on";
    return true;
}

} // namespace

bool promoteTrayIcon()
{
    if (Vymora::windowsBuildNumber() < FirstIconStreamsBuild) {
        logInfo("tray") << "this Windows keeps its own notification area order";
        return false;
    }
    const QString exePath = exePathNative();
    const QByteArray blob = IconStreams::read();
    if (blob.isEmpty()) {
        logWarning("tray") << "there is no IconStreams value to edit";
        return false;
    }
    if (IconStreams::isPromoted(blob, exePath)) {
        logInfo("tray") << "the icon is already set to sit at the front of the taskbar";
        return true;
    }
    if (IconStreams::promote(blob, exePath).isEmpty())
        return false;
    const QList<quint32> explorers = findExplorerProcesses();
    if (explorers.isEmpty()) {
        logWarning("tray") << "no Explorer to restart, so the new setting would not be read";
        return false;
    }
    return restartAroundWrite(explorers, exePath);
}

bool saveTextWithDialog(const QString &text, const QString &fileName, const QString &caption)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    const QString path = QFileDialog::getSaveFileName(nullptr, caption, folder + QLatin1Char('/') + fileName,
                                                      QStringLiteral("Text Files (*.txt)"));
    return !path.isEmpty() && writeTextFile(path, text);
}

bool writeTextFile(const QString &path, const QString &text)
{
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
