#include "server/trace/TraceSession.h"

#include "winapi.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace Vymora {

namespace {

constexpr auto IdleWait = std::chrono::milliseconds(2);

} // namespace

TraceSession::TraceSession(FlightRecorder &recorder, SocketHandle client, SocketHandle listener)
    : recorder(recorder), client(client), listener(listener), buffer(client)
{
}

void TraceSession::run()
{
    // Where a newcomer can take the slot over, no send waits for a client that does not read: what
    // it has no room for is dropped, and the next wait for a request sees the newcomer.
    if (listener != InvalidSocketHandle) {
        ULONG nonBlocking = 1;
        ioctlsocket(SOCKET(client), FIONBIO, &nonBlocking);
    }
    if (!greet())
        return;
    char request[64];
    while (awaitRequest()) {
        const int n = recv(client, request, sizeof(request), 0);
        if (n <= 0 || !round(request, n))
            return;
    }
}

// The stream has one slot: a client that stopped asking, or asks but does not read, would hold it for
// ever, so a newcomer takes it over.
bool TraceSession::awaitRequest()
{
    if (listener == InvalidSocketHandle)
        return true;
    WSAPOLLFD fds[2] = {{SOCKET(client), POLLRDNORM, 0}, {SOCKET(listener), POLLRDNORM, 0}};
    while (WSAPoll(fds, 2, -1) < 0) {
        if (WSAGetLastError() != WSAEINTR)
            return true;
    }
    return (fds[1].revents & POLLRDNORM) == 0;
}

bool TraceSession::greet()
{
    // The cursor is taken before the greeting goes out, so every record made once the client has
    // read "begin" reaches it.
    cursor.position = recorder.writeIndex();
    if (!buffer.print("vyflight 1 %s %ld\n", recorder.processName(), long(GetCurrentProcessId())) || !printClock())
        return false;
    return printNewNames() && buffer.print("begin\n") && buffer.flush();
}

bool TraceSession::round(const char *request, int length)
{
    for (int i = 0; i < length; ++i)
        if (request[i] == 't' && !printClock())
            return false;
    TraceEntry entries[FlightRecorder::ReadBatch];
    const uint64_t lostBefore = cursor.lost;
    const size_t n = recorder.read(cursor, entries, FlightRecorder::ReadBatch);
    if (cursor.lost != lostBefore && !buffer.print("lost %llu\n", (unsigned long long)(cursor.lost - lostBefore)))
        return false;
    for (size_t i = 0; i < n; ++i) {
        const TraceEntry &e = entries[i];
        if (!buffer.print("r %llu %u %u %u %u %u\n", (unsigned long long)e.start, e.duration, e.cpu, unsigned(e.span),
                          unsigned(e.thread), uint32_t(e.value)))
            return false;
    }
    const uint64_t dropped = buffer.takeDropped();
    if (dropped > 0 && !buffer.print("lost %llu\n", (unsigned long long)dropped))
        return false;
    if (!printNewNames() || !buffer.flush())
        return false;
    if (n == 0)
        std::this_thread::sleep_for(IdleWait);
    return true;
}

bool TraceSession::printClock()
{
    const int64_t first = FlightRecorder::wallNowNs();
    const int64_t second = FlightRecorder::wallNowNs();
    return buffer.print("clock %llu %llu\n", (unsigned long long)second, (unsigned long long)first);
}

// Names of ids new since the last report, and names that were not yet set when their id was reported.
bool TraceSession::printNewNames()
{
    const uint32_t spans = std::min(recorder.spanCount(), FlightRecorder::MaxSpans);
    const uint32_t threads = std::min(recorder.threadCount(), FlightRecorder::MaxThreads);
    for (uint32_t id = 0; id < spans; ++id) {
        const std::string name = recorder.spanName(id);
        if (id < spanNames.size() && (name.empty() || name == spanNames[id]))
            continue;
        spanNames.resize(std::max<size_t>(spanNames.size(), id + 1));
        spanNames[id] = name;
        if (!printName("span", id, name))
            return false;
    }
    for (uint32_t index = 0; index < threads; ++index) {
        const std::string name = recorder.threadName(index);
        if (index < threadNames.size() && (name.empty() || name == threadNames[index]))
            continue;
        threadNames.resize(std::max<size_t>(threadNames.size(), index + 1));
        threadNames[index] = name;
        if (!printName("thread", index, name))
            return false;
    }
    return true;
}

bool TraceSession::printName(const char *kind, uint32_t index, const std::string &name)
{
    return buffer.print("%s %u %s\n", kind, index, name.empty() ? "?" : name.c_str());
}

} // namespace Vymora
