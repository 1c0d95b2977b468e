#include "server/host/Shutdown.h"

#include "server/core/Server.h"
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
std::atomic<bool> shuttingDown{false};
std::atomic<bool> shutdownDone{false};
Server *activeServer = nullptr;

constexpr std::chrono::seconds watchdogLimit{20};
constexpr std::chrono::milliseconds settleTime{100};
constexpr int stopFlagPollMs = 100;

} // namespace

void setActiveServer(Server *server)
{
    activeServer = server;
}

void requestShutdown()
{
    if (shuttingDown.exchange(true)) {
        printLine(QStringLiteral("\nforce quit (second ctrl+c)!"));
        exitNow(1);
    }
    printLine(QStringLiteral("\nshutting down..."));
    std::thread(shutdownWatchdog).detach();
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
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { requestShutdown(); }, Qt::QueuedConnection);
    // Holding the event keeps every later routine, the system's own included, from ending the
    // process before the main thread has stopped the server.
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

void raiseStopFlag()
{
    stopRequested.store(true, std::memory_order_release);
    std::atomic_thread_fence(std::memory_order_seq_cst);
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
    if (!shuttingDown.load() || shutdownDone.load())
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
    return timer;
}

} // namespace Vymora
