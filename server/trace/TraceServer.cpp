/*
 * Runs the trace stream's accept loop on a thread of its own. startDetached builds a server there,
 * listen binds and opens the port, and run then calls serveOne for one client after another. The
 * reader count is raised only around a session, so this server keeps recording on only while it
 * serves a client.
 */
#include "server/trace/TraceServer.h"

#include "server/trace/TraceSession.h"
#include "winapi.h"

#include <chrono>
#include <thread>
#include <type_traits>

namespace Vymora {

static_assert(std::is_same_v<SocketHandle, SOCKET>, "a socket handle is a SOCKET");
static_assert(InvalidSocketHandle == INVALID_SOCKET, "one invalid socket");

bool TraceServer::listen(uint16_t port)
{
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return false;
    listener.reset(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (!listener)
        return false;
    const BOOL on = TRUE;
    setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&on), sizeof(on));
    // Port 0 lets the system choose a free port, which is why getsockname is asked for the real
    // one below.
    if (!bindLoopback(port) && !bindLoopback(0))
        return false;
    if (::listen(listener.get(), 2) == SOCKET_ERROR)
        return false;
    sockaddr_in local{};
    int length = sizeof(local);
    if (getsockname(listener.get(), reinterpret_cast<sockaddr *>(&local), &length) == 0)
        bound = ntohs(local.sin_port);
    return true;
}

bool TraceServer::bindLoopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return bind(listener.get(), reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
}

bool TraceServer::serveOne()
{
    const SocketOwner client(accept(listener.get(), nullptr, nullptr));
    if (!client)
        return false;
    const BOOL on = TRUE;
    setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof(on));
    // Comes before the session starts, so recording is on by the time the client is greeted;
    // without the matching removeReader it would stay on.
    recorder.addReader();
    // The session also watches the listener and ends when a newcomer waits there, so the next
    // accept can take it.
    TraceSession(recorder, client.get(), listener.get()).run();
    recorder.removeReader();
    return true;
}

void TraceServer::run()
{
    // A failing accept (out of descriptors, say) is retried after a pause rather than in a busy loop.
    for (;;)
        if (!serveOne())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void TraceServer::startDetached(FlightRecorder &recorder, uint16_t port)
{
    // The recorder is held by reference and must outlive this thread, which nothing stops once it
    // serves.
    std::thread([&recorder, port] {
        TraceServer server(recorder);
        if (!server.listen(port))
            return;
        server.run();
    }).detach();
}

} // namespace Vymora
