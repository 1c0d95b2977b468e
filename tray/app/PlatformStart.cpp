#include "tray/app/PlatformStart.h"

#include "tray/base/ConsoleLine.h"
#include "tray/base/TrayLog.h"

#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

QtMessageHandler previousHandler = nullptr;

// The commands that end before any window is made: their output is all they show.
bool opensNoWindow(int argc, char **argv)
{
    static const char *const exact[] = {"--help", "-h", "--quit", "--promote-tray", "--login-item"};
    static const char *const prefixed[] = {"--display-test=", "--audit-diff=", "--login-item="};
    for (int i = 1; i < argc; ++i) {
        for (const char *name : exact)
            if (std::strcmp(argv[i], name) == 0)
                return true;
        for (const char *prefix : prefixed)
            if (std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0)
                return true;
    }
    return false;
}

// While the application object is made, a fatal message means its platform could not start: with no
// display to reach, Qt would abort with a core dump and a paragraph about plugins.
void reportPlatformFailure(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtFatalMsg) {
        if (previousHandler)
            previousHandler(type, context, message);
        return;
    }
    printConsoleError(QStringLiteral("[tray] no display could be reached; the tray needs one to show its windows"));
    TrayLog::flush();
    std::fflush(stdout);
    std::_Exit(1);
}

} // namespace

void preparePlatform(int argc, char **argv)
{
    if (opensNoWindow(argc, argv))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    previousHandler = qInstallMessageHandler(reportPlatformFailure);
}

void platformStarted()
{
    qInstallMessageHandler(previousHandler);
}
