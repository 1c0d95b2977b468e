#include "server/host/OneShotCommands.h"

#include "server/host/HostOutput.h"
#include "server/host/StopEvent.h"
#include "server/platform/windows/VirtualDisplayDevice.h"
#include "server/platform/windows/WideText.h"
#include "server/usb/UsbBench.h"
#include "server/usb/UsbDriverPackage.h"
#include "server/usb/UsbLog.h"
#include "server/usb/UsbProbe.h"

#include <QCommandLineParser>

namespace Vymora {

namespace {

constexpr int stopTimeLimitMs = 15000;

// Asks every server of this session to stop and waits for them; 0 when none ran or all stopped.
int runStopClient()
{
    const int result = requestStopServer(stopTimeLimitMs);
    printLine(QLatin1String(stopResultText(result)));
    return result == StopNoServer || result == StopStopped ? 0 : 1;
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

// An hour of measuring is more than any bench run needs.
constexpr int maxBenchSeconds = 3600;

// The USB maintenance commands, in the order they are tried; the first given runs.
bool runUsbCommand(const QCommandLineParser &parser, int &exitCode)
{
    if (parser.isSet(QStringLiteral("usb-bench"))) {
        bool ok = false;
        const QString text = parser.value(QStringLiteral("usb-bench"));
        const int seconds = text.toInt(&ok, 10);
        // 0 stays a valid run length: the bench measures it as its shortest, one second.
        if (!ok || seconds < 0 || seconds > maxBenchSeconds) {
            printErrorLine(
                QStringLiteral("Invalid --usb-bench seconds: %1 (must be 0-%2)").arg(text).arg(maxBenchSeconds));
            exitCode = 1;
            return true;
        }
        exitCode = usbBench(seconds, parser.value(QStringLiteral("usb-bench-frame")).toInt(nullptr, 10));
        return true;
    }
    bool done = false;
    if (parser.isSet(QStringLiteral("install-usb-driver")))
        done = installUsbDriver(infOption(parser, "install-usb-driver"));
    else if (parser.isSet(QStringLiteral("uninstall-usb-driver")))
        done = uninstallUsbDriver(infOption(parser, "uninstall-usb-driver"));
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
    if (runUsbCommand(parser, exitCode))
        return true;
    if (parser.isSet(QStringLiteral("stop"))) {
        exitCode = runStopClient();
        return true;
    }
    return false;
}

} // namespace Vymora
