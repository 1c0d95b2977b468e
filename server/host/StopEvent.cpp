#include "server/host/StopEvent.h"

#include "common/windows/HandleOwner.h"

#include "winapi.h"

#include <chrono>
#include <thread>

namespace Vymora {
namespace {

const WCHAR stopEventName[] = VY_W("Local\\VymoraServerStop");

// Created once per process; the named handle is held for the process's life.
HandleOwner namedEvent;
HandleOwner privateEvent;
std::thread watcher;

void stopEventThread(HANDLE named, HANDLE own, std::function<void()> callback)
{
    const HANDLE events[2] = {named, own};
    if (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0)
        callback();
}

// The server's named event lives as long as the server holds its handle.
bool serverRuns()
{
    return bool(HandleOwner(OpenEventW(EVENT_MODIFY_STATE, FALSE, stopEventName)));
}

} // namespace

bool watchStopEvent(std::function<void()> callback)
{
    if (namedEvent)
        return true;
    HandleOwner named(CreateEventW(nullptr, TRUE, FALSE, stopEventName));
    if (!named)
        return false;
    HandleOwner own(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!own)
        return false;
    namedEvent = std::move(named);
    privateEvent = std::move(own);
    watcher = std::thread(stopEventThread, namedEvent.get(), privateEvent.get(), std::move(callback));
    return true;
}

void endStopEventWatch()
{
    if (!namedEvent)
        return;
    SetEvent(privateEvent.get());
    watcher.join();
    privateEvent.reset();
    namedEvent.reset();
}

int requestStopServer(int timeLimitMs)
{
    {
        const HandleOwner event(OpenEventW(EVENT_MODIFY_STATE, FALSE, stopEventName));
        if (!event)
            return StopNoServer;
        if (!SetEvent(event.get()))
            return StopSignalFailed;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeLimitMs);
    while (serverRuns()) {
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
