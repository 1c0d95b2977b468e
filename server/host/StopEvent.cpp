#include "server/host/StopEvent.h"

#include "winapi.h"

#include <chrono>
#include <thread>

namespace Vymora {
namespace {

const WCHAR stopEventName[] = VY_W("Local\\VymoraServerStop");

// Created once per process; the named handle is held for the process's life.
HANDLE namedEvent = nullptr;
HANDLE privateEvent = nullptr;
std::thread watcher;

void stopEventThread(HANDLE named, HANDLE own, std::function<void()> callback)
{
    const HANDLE events[2] = {named, own};
    if (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0)
        callback();
}

} // namespace

bool watchStopEvent(std::function<void()> callback)
{
    if (namedEvent)
        return true;
    namedEvent = CreateEventW(nullptr, TRUE, FALSE, stopEventName);
    if (!namedEvent)
        return false;
    privateEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!privateEvent) {
        CloseHandle(namedEvent);
        namedEvent = nullptr;
        return false;
    }
    watcher = std::thread(stopEventThread, namedEvent, privateEvent, std::move(callback));
    return true;
}

void endStopEventWatch()
{
    if (!namedEvent)
        return;
    SetEvent(privateEvent);
    watcher.join();
    CloseHandle(privateEvent);
    CloseHandle(namedEvent);
    privateEvent = nullptr;
    namedEvent = nullptr;
}

int requestStopServer(int timeLimitMs)
{
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, stopEventName);
    if (!event)
        return StopNoServer;
    const bool signalled = SetEvent(event);
    CloseHandle(event);
    if (!signalled)
        return StopSignalFailed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeLimitMs);
    while ((event = OpenEventW(EVENT_MODIFY_STATE, FALSE, stopEventName)) != nullptr) {
        CloseHandle(event);
        if (std::chrono::steady_clock::now() >= deadline)
            return StopStillShuttingDown;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return StopStopped;
}

const char *stopResultText(int result)
{
    switch (result) {
    case StopNoServer: return "no server was running";
    case StopStopped: return "stopped";
    case StopStillShuttingDown: return "asked to stop, still shutting down";
    case StopSignalFailed: return "could not signal the server";
    default: return "unknown";
    }
}

} // namespace Vymora
