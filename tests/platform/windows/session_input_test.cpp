// KeyEvents and PointerEvents of a real session, in both dialects, reach the session's input front
// with their fields read in the link's byte order.
#include "server/core/RfbProtocol.h"
#include "server/core/ServerConfig.h"
#include "server/core/Session.h"
#include "server/core/TcpLink.h"
#include "server/platform/windows/InputMapper.h"
#include "tests/platform/windows/support/RecordingInput.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Vymora;

namespace {

using Log = std::vector<std::string>;

void ensureApp()
{
    static int argc = 1;
    static char name[] = "session_input_test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

// A client on a plain socket that writes integers in the dialect's byte order.
class Client {
public:
    Client(uint16_t port, bool littleEndian) : little(littleEndian)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    }
    ~Client() { ::close(fd); }

    bool handshake()
    {
        return read(12) && send({'R', 'F', 'B', ' ', '0', '0', '3', '.', '0', '0', '8', '\n'}) && read(2) &&
               send({1}) && read(4) && send({1}) && read(30);
    }
    void u8(uint8_t v) { out.push_back(v); }
    void u16(uint16_t v) { put(v, 2); }
    void u32(uint32_t v) { put(v, 4); }
    bool flush()
    {
        const bool sent = send(out);
        out.clear();
        return sent;
    }

    bool ok = false;

private:
    void put(uint32_t v, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            out.push_back(uint8_t(v >> (8 * (little ? i : bytes - 1 - i))));
    }
    bool send(const std::vector<uint8_t> &data)
    {
        return ::send(fd, data.data(), data.size(), MSG_NOSIGNAL) == ssize_t(data.size());
    }
    bool read(size_t n)
    {
        std::vector<uint8_t> data(n);
        size_t got = 0;
        while (got < n) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1)
                return false;
            const ssize_t r = ::recv(fd, data.data() + got, n - got, 0);
            if (r <= 0)
                return false;
            got += size_t(r);
        }
        return true;
    }

    int fd = -1;
    bool little;
    std::vector<uint8_t> out;
};

// Records like RecordingInput and counts the moves, so the test knows when the events are through.
class CountingInput : public RecordingInput {
public:
    CountingInput(Log *log, std::atomic<int> *moves) : RecordingInput(log), moves(moves) {}
    void mouseMove(int x, int y) override
    {
        RecordingInput::mouseMove(x, y);
        moves->fetch_add(1);
    }

private:
    std::atomic<int> *moves;
};

// The key, button and move calls the session made, once its conversation is over.
Log inputCalls(const Log &log)
{
    Log calls;
    for (const std::string &line : log)
        if (line.rfind("key ", 0) == 0 || line.rfind("button ", 0) == 0 || line.rfind("move ", 0) == 0)
            calls.push_back(line);
    return calls;
}

} // namespace

TEST(SessionInput, KeyAndPointerEventsReachTheInputFrontInBothDialects)
{
    ensureApp();
    const ServerConfig saved = serverConfig();
    for (const bool own : {false, true}) {
        SCOPED_TRACE(own ? "own client protocol" : "standard");
        serverConfig().ownProtocol = own;
        serverConfig().keyswapMode = 1;
        QTcpServer listener;
        ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
        Client client(listener.serverPort(), own);
        ASSERT_TRUE(client.ok && listener.waitForNewConnection(5000));
        auto *link = new TcpLink(listener.nextPendingConnection());
        Log log;
        std::atomic<int> moves{0};
        auto *protocol = new RfbProtocol(link, nullptr, nullptr);
        protocol->setInputMapper(std::make_unique<InputMapper>(std::make_unique<CountingInput>(&log, &moves)));
        auto session = std::make_unique<Session>(protocol);
        link->moveToThread(session.get());
        session->start();

        ASSERT_TRUE(client.handshake());
        // SetEncodings (Raw) and a request complete the setup; the events follow.
        client.u8(2), client.u8(0), client.u16(1), client.u32(0);
        client.u8(3), client.u8(1), client.u16(0), client.u16(0), client.u16(1), client.u16(1);
        client.u8(4), client.u8(1), client.u16(0), client.u32(0x0061);
        client.u8(4), client.u8(1), client.u16(0), client.u32(0xFFE9); // Alt_L reaches the PC as Super_L
        client.u8(4), client.u8(0), client.u16(0), client.u32(0x0061);
        client.u8(5), client.u8(1), client.u16(300), client.u16(2);
        client.u8(5), client.u8(0), client.u16(258), client.u16(513);
        ASSERT_TRUE(client.flush());
        for (int waited = 0; moves.load() < 2 && waited < 10000; waited += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        session->requestStop();
        ASSERT_TRUE(session->wait(10000));
        EXPECT_EQ(inputCalls(log), (Log{"key 0061 down", "key FFEB down", "key 0061 up", "button 0 down 300,2 x1",
                                        "move 300,2", "button 0 up 258,513 x1", "move 258,513"}));
        session.reset();
        delete protocol;
    }
    serverConfig() = saved;
}
