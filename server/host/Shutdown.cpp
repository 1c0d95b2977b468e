#include "server/host/Shutdown.h"

#include "common/windows/HandleOwner.h"
#include "server/base/ProcessStop.h"
#include "server/core/session/Server.h"
#include "server/host/Beacon.h"
#include "server/host/HostOutput.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

namespace Vymora {

namespace {

std::atomic<bool> stopRequested{false};
// Set with the program's stop, so that the watcher sleeps until then. Setting it takes no lock, which a
// signal handler may therefore do.
std::atomic<HANDLE> stopRaisedSignal{nullptr};
std::atomic<bool> watchdogArmed{false};
std::atomic<bool> shuttingDown{false};
std::atomic<bool> shutdownDone{false};
Server *activeServer = nullptr;
Beacon *runningBeacon = nullptr;

constexpr std::chrono::seconds watchdogLimit{20};
constexpr std::chrono::milliseconds settleTime{100};
constexpr int stopFlagPollMs = 100;
// How often the watcher looks at the flag should it have no event to sleep on.
constexpr std::chrono::milliseconds stopFlagWatchStep{100};

// The watchdog runs once, from whichever comes first: the watcher seeing the flag, a console event
// or the shutdown itself.
void armWatchdog()
{
    if (!watchdogArmed.exchange(true))
        std::thread(shutdownWatchdog).detach();
}

// Runs apart from the main thread, so that a stop request ends the process within the watchdog's
// time even while the main thread is held up and has not begun the shutdown.
void watchStopFlag(HANDLE raised)
{
    while (!processStopRaised()) {
        if (WaitForSingleObject(raised, INFINITE) == WAIT_FAILED)
            std::this_thread::sleep_for(stopFlagWatchStep);
    }
    armWatchdog();
}

} // namespace

void setActiveServer(Server *server)
{
    activeServer = server;
}

void setActiveBeacon(Beacon *beacon)
{
    runningBeacon = beacon;
}

Beacon *activeBeacon()
{
    return runningBeacon;
}

void requestShutdown()
{
    if (shuttingDown.exchange(true)) {
        printLine(QStringLiteral("\nforce quit (second ctrl+c)!"));
        exitNow(1);
    }
    // The tray's requests come straight here; the program's stop may not be raised yet.
    raiseProcessStop();
    printLine(QStringLiteral("\nshutting down..."));
    armWatchdog();
    if (runningBeacon)
        runningBeacon->stop();
    if (activeServer)
        activeServer->stop();
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(settleTime);
    QCoreApplication::processEvents();
    shutdownDone.store(true);
    printLine(QStringLiteral("done!"));
    exitNow(0);
}

BOOL WINAPI consoleCtrlHandler(DWORD ctrlType)
{
    if (ctrlType != CTRL_C_EVENT && ctrlType != CTRL_BREAK_EVENT && ctrlType != CTRL_CLOSE_EVENT)
        return FALSE;
    if (shuttingDown.load())
        requestShutdown();
    // Raised here, not when the main thread takes the queued call: it may be busy for a while.
    raiseProcessStop();
    armWatchdog();
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { requestShutdown(); }, Qt::QueuedConnection);
    // Holding the event keeps every later routine, the system's own included, from ending the
    // process before the main thread has stopped the server.
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

void raiseStopFlag()
{
    stopRequested.store(true, std::memory_order_release);
    raiseProcessStop();
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (const HANDLE raised = stopRaisedSignal.load())
        SetEvent(raised);
}

void onSignal(int signo)
{
    if (signo == SIGINT || signo == SIGTERM)
        raiseStopFlag();
}

void shutdownWatchdog()
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    const Clock::time_point deadline =
        now > Clock::time_point::max() - watchdogLimit ? Clock::time_point::max() : now + watchdogLimit;
    std::this_thread::sleep_until(deadline);
    // Armed only by a stop request: the shutdown may not even have begun on a main thread held up.
    if (shutdownDone.load())
        return;
    printErrorLine(QStringLiteral("\nshutdown taking too long so forcing exit!"));
    exitNow(1);
}

void installStopHandlers(bool underTray)
{
    std::signal(SIGINT, underTray ? SIG_IGN : onSignal);
    std::signal(SIGTERM, onSignal);
    SetConsoleCtrlHandler(consoleCtrlHandler, TRUE);
}

QTimer *startStopFlagPoll()
{
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [] {
        if (stopRequested.exchange(false))
            requestShutdown();
    });
    timer->start(stopFlagPollMs);
    // Never destroyed: the detached watcher may still wait on the event while the process ends.
    static HandleOwner *const raised = new HandleOwner(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    stopRaisedSignal.store(raised->get());
    std::thread(watchStopFlag, raised->get()).detach();
    return timer;
}

} // namespace Vymora
