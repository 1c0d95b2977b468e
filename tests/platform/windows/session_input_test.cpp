// KeyEvents and PointerEvents of a real session, in both dialects, reach the session's input front
// with their fields read in the link's byte order.
#include "server/base/RfbNumbers.h"
#include "server/base/ServerConfig.h"
#include "server/core/link/TcpLink.h"
#include "server/core/session/RfbProtocol.h"
#include "server/core/session/Session.h"
#include "server/platform/InputMapper.h"
#include "tests/core/support/RfbClient.h"
#include "tests/support/Wait.h"
#include "tests/platform/windows/support/RecordingInput.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Vymora;
using Vymora::Test::RfbClient;

namespace {

using Log = std::vector<std::string>;

void ensureApp()
{
    static int argc = 1;
    static char name[] = "session_input_test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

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
        RfbClient client(listener.serverPort(), own);
        ASSERT_TRUE(client.ok && listener.waitForNewConnection(kWaitCeilingMs));
        auto *link = new TcpLink(listener.nextPendingConnection());
        Log log;
        std::atomic<int> moves{0};
        auto *protocol = new RfbProtocol(link, nullptr, nullptr);
        protocol->setInputMapper(std::make_unique<InputMapper>(std::make_unique<CountingInput>(&log, &moves)));
        auto session = std::make_unique<Session>(protocol);
        link->moveToThread(session.get());
        session->start();

        ASSERT_TRUE(client.handshake());
        // SetEncodings (Raw) and a request complete the setup; the events follow, all in one write.
        client.hold();
        client.setEncodings({Encoding::Raw});
        client.request(true, 0, 0, 1, 1);
        client.keyEvent(true, 0x0061);
        client.keyEvent(true, 0xFFE9); // Alt_L reaches the PC as Super_L
        client.keyEvent(false, 0x0061);
        client.pointerEvent(1, 300, 2);
        client.pointerEvent(0, 258, 513);
        ASSERT_TRUE(client.release());
        waitUntil([&] { return moves.load() >= 2; });
        session->requestStop();
        ASSERT_TRUE(session->wait(kWaitCeilingMs));
        EXPECT_EQ(inputCalls(log), (Log{"key 0061 down", "key FFEB down", "key 0061 up", "button 0 down 300,2 x1",
                                        "move 300,2", "button 0 up 258,513 x1", "move 258,513"}));
        session.reset();
        delete protocol;
    }
    serverConfig() = saved;
}
