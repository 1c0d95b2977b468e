// The Tray's driver work: the server program run a second time, elevated, for one driver task, watched
// until it ends; then what the user interface shows of the drivers is brought up to date.
#include "tray/app/Tray.h"

#include "tray/app/EngineHost.h"
#include "tray/base/ConsoleLine.h"
#include "tray/ui/DisplayDriverStatus.h"
#include "tray/ui/NativeHelper.h"

#include "common/windows/HandleOwner.h"
#include "common/windows/VirtualDisplaySupport.h"
#include "winshim/include/winapi.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

namespace {

constexpr int pollMs = 250;
// Windows needs a moment after an install before the device and the accessory show the new driver.
// Precise timers: a coarse one may fire up to 5 % early, before that moment is over.
constexpr int settleMs = 2500;

QString besideTray(const QString &relative)
{
    return QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + relative);
}

QString displayDriverPackage()
{
    return besideTray(QStringLiteral("/driver/VymoraIdd.inf"));
}

QString usbDriverPackage()
{
    return besideTray(QStringLiteral("/driver/VymoraAoa.inf"));
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// The shell hands back a handle to the new process, or none when it was not started.
Vymora::HandleOwner startElevated(const QString &parameters)
{
    const QString program = besideTray(QLatin1Char('/') + EngineHost::serverFileName());
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
    info.lpVerb = VY_W("runas");
    info.lpFile = reinterpret_cast<LPCWSTR>(program.utf16());
    info.lpParameters = reinterpret_cast<LPCWSTR>(parameters.utf16());
    info.nShow = SW_HIDE;
    if (!ShellExecuteExW(&info))
        return {};
    return Vymora::HandleOwner(info.hProcess);
}

} // namespace

// One elevated task: its words in the console lines, its busy flag and what follows its end.
struct Tray::ElevatedRun {
    const char *task;
    bool Tray::*busy;
    void (Tray::*busyChanged)();
    void (Tray::*ended)(quint32 exitCode);
};

void Tray::installDisplayDriver()
{
    static const ElevatedRun run{"display driver install", &Tray::m_displayInstalling, &Tray::displayInstallingChanged,
                                 &Tray::onDisplayInstallEnded};
    runElevated(run, QStringLiteral("--install-driver ") + quoted(displayDriverPackage()));
}

void Tray::installUsbDriver()
{
    static const ElevatedRun run{"USB driver install", &Tray::m_usbInstalling, &Tray::usbInstallingChanged,
                                 &Tray::onUsbInstallEnded};
    runElevated(run, QStringLiteral("--install-usb-driver ") + quoted(usbDriverPackage()));
}

void Tray::repairDisplayDriver()
{
    static const ElevatedRun run{"display driver repair", &Tray::m_displayRepairing, &Tray::displayRepairingChanged,
                                 &Tray::onDisplayRepairEnded};
    runElevated(run, QStringLiteral("--repair-driver"));
}

void Tray::setBusy(const ElevatedRun &run, bool busy)
{
    this->*run.busy = busy;
    (this->*run.busyChanged)();
}

void Tray::runElevated(const ElevatedRun &run, const QString &parameters)
{
    if (this->*run.busy)
        return;
    setBusy(run, true);
    Vymora::HandleOwner process = startElevated(parameters);
    if (!process) {
        setBusy(run, false);
        printConsoleLine(QStringLiteral("[Tray] %1 was not started").arg(QLatin1String(run.task)));
        return;
    }
    auto *poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this,
            [this, poll, process = std::move(process), &run]() mutable { pollElevated(run, poll, process); });
    poll->start(pollMs);
}

// The handle belongs to the poll, which closes it once the process has ended.
void Tray::pollElevated(const ElevatedRun &run, QTimer *poll, Vymora::HandleOwner &process)
{
    DWORD code = STILL_ACTIVE;
    const bool read = GetExitCodeProcess(process.get(), &code);
    if (read && code == STILL_ACTIVE)
        return;
    if (!read)
        code = STILL_ACTIVE;
    process.reset();
    poll->stop();
    poll->deleteLater();
    printConsoleLine(QStringLiteral("[Tray] %1 exited %2").arg(QLatin1String(run.task)).arg(code));
    setBusy(run, false);
    (this->*run.ended)(code);
}

void Tray::onDisplayInstallEnded(quint32)
{
    QTimer::singleShot(settleMs, Qt::PreciseTimer, this, [this] { refreshDisplaySupport(); });
}

void Tray::onDisplayRepairEnded(quint32)
{
    refreshDisplaySupport();
}

void Tray::refreshDisplaySupport()
{
    const int support = Vymora::virtualDisplaySupport();
    const bool stale = installedDriverIsStale();
    if (support != m_displaySupport) {
        m_displaySupport = support;
        emit displaySupportChanged();
    }
    if (stale != m_displayStale) {
        m_displayStale = stale;
        emit displayStaleChanged();
    }
}

// A server that reports the accessory working within the settle time makes the notice needless.
void Tray::onUsbInstallEnded(quint32 exitCode)
{
    emit reqUsbQuery();
    if (exitCode != 0) {
        showUsbNotice(true, QStringLiteral("pnputil /add-driver %1 /install").arg(quoted(usbDriverPackage())));
        return;
    }
    m_usbInstallSucceeded = true;
    QTimer::singleShot(settleMs, Qt::PreciseTimer, this, [this] {
        if (!m_usbInstallSucceeded)
            return;
        m_usbInstallSucceeded = false;
        showUsbNotice(false, QString());
    });
}

void Tray::showUsbNotice(bool failed, const QString &command)
{
    m_usbNoticeFailed = failed;
    m_usbNoticeCommand = command;
    if (!m_usbNoticeShow) {
        m_usbNoticeShow = true;
        if (m_menuShow) {
            noteMenuVisible(false);
            NativeHelper::hideMenu();
        }
        NativeHelper::activateFocusableWindow();
    }
    emit usbNoticeChanged();
}

void Tray::stageUsbNotice(bool failed)
{
    const QString command =
        QStringLiteral("pnputil /add-driver \"C:\\Program Files\\Halvorne Vare\\driver\\VymoraAoa.inf\" /install");
    showUsbNotice(failed, failed ? command : QString());
}

void Tray::dismissUsbNotice()
{
    if (!m_usbNoticeShow)
        return;
    m_usbNoticeShow = false;
    emit usbNoticeChanged();
}
