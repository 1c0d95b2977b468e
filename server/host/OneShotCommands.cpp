#include "server/host/OneShotCommands.h"

#include "server/host/HostOutput.h"
#include "server/host/StopEvent.h"
#include "server/platform/windows/VirtualDisplayDevice.h"
#include "server/platform/windows/WideText.h"
#include "server/usb/UsbLog.h"
#include "server/usb/UsbProbe.h"

#include <QCommandLineParser>

namespace Vymora {

namespace {

struct OneShot {
    const char *option;
    const char *task;
};

// The USB commands in the order they are tried. None of them can run on this platform yet: each
// says so and fails.
const OneShot usbOneShots[] = {
    {"usb-bench", "run the USB bench"},
    {"install-usb-driver", "install the USB accessory driver"},
    {"uninstall-usb-driver", "remove the USB accessory driver"},
};

constexpr int stopTimeLimitMs = 15000;

// Asks every server of this session to stop and waits for them; 0 when none ran or all stopped.
int runStopClient()
{
    const int result = requestStopServer(stopTimeLimitMs);
    printLine(QLatin1String(stopResultText(result)));
    return result == StopNoServer || result == StopStopped ? 0 : 1;
}

template <size_t N>
bool refuseFirstGiven(const QCommandLineParser &parser, const OneShot (&commands)[N], int &exitCode)
{
    for (const OneShot &command : commands) {
        if (!parser.isSet(QLatin1String(command.option)))
            continue;
        printErrorLine(QStringLiteral("--%1: this build cannot %2 yet")
                           .arg(QLatin1String(command.option), QLatin1String(command.task)));
        exitCode = 1;
        return true;
    }
    return false;
}

WString infOption(const QCommandLineParser &parser, const char *option)
{
    return fromUtf8(parser.value(QLatin1String(option)).toStdString());
}

// The virtual display driver's commands, in the order they are tried; the first given runs.
bool runDisplayDriverCommand(const QCommandLineParser &parser, int &exitCode)
{
    bool done = false;
    if (parser.isSet(QStringLiteral("install-driver")))
        done = installVirtualDisplayDriver(infOption(parser, "install-driver"));
    else if (parser.isSet(QStringLiteral("repair-driver")))
        done = restartVirtualDisplayDevice();
    else if (parser.isSet(QStringLiteral("uninstall-driver")))
        done = removeVirtualDisplay(infOption(parser, "uninstall-driver"));
    else
        return false;
    exitCode = done ? 0 : 1;
    return true;
}

} // namespace

bool runOneShotCommand(const QCommandLineParser &parser, int &exitCode)
{
    if (runDisplayDriverCommand(parser, exitCode))
        return true;
    // Everything from here on may speak USB, the normal run included.
    UsbLog::setLevel(parser.value(QStringLiteral("usb-debug")).toInt());
    const bool readOnlyProbe = parser.isSet(QStringLiteral("usb-probe-readonly"));
    if (readOnlyProbe || parser.isSet(QStringLiteral("usb-probe"))) {
        exitCode = usbProbe(!readOnlyProbe);
        return true;
    }
    if (refuseFirstGiven(parser, usbOneShots, exitCode))
        return true;
    if (parser.isSet(QStringLiteral("stop"))) {
        exitCode = runStopClient();
        return true;
    }
    return false;
}

} // namespace Vymora
