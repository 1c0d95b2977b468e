/*
 * Opens the display log in the log folder and writes its first entries, the process id and a
 * description of the desktop. The local time and process id in the file name keep runs apart.
 */
#include "server/host/DisplayLogStart.h"

#include "common/LogFolder.h"
#include "server/platform/windows/DesktopDescription.h"
#include "server/platform/windows/DisplayLog.h"
#include "server/platform/windows/DisplayLogLine.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>

namespace Vymora {

void openDisplayLog()
{
    const QString folder = logFolder();
    // Creates missing parent folders too, and an existing folder is no error.
    QDir().mkpath(folder);
    const qint64 pid = QCoreApplication::applicationPid();
    const QString file = folder
        + QStringLiteral("/display-%1-%2.log")
              .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")))
              .arg(pid);
    if (!DisplayLog::open(QDir::toNativeSeparators(file).toStdU16String()))
        return;
    DisplayLogLine("diag", 0) << "display log started; " << "pid " << pid;
    describeDesktop("diag", "at startup");
}

} // namespace Vymora
