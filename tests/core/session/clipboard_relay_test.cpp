#include "common/DebugReport.h"
#include "server/base/RfbNumbers.h"
#include "server/base/ServerConfig.h"
#include "server/core/link/ILinkListener.h"
#include "server/core/link/TcpLink.h"
#include "server/core/session/Server.h"
#include "server/platform/SysClip.h"
#include "tests/support/Ceiling.h"
#include "tests/core/support/RfbClient.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Vymora;
using Vymora::Test::RfbClient;

namespace {

// A clipboard backend that records what the server writes and lets the test play the PC's copies.
class FakeClip : public SysClip {
public:
    bool start() override { return true; }
    void setListener(Listener l) override { listener = std::move(l); }
    // Kept as UTF-8, as the clipboard shows it.
    bool setText(std::string text, Encoding encoding) override
    {
        if (encoding == Encoding::Latin1)
            text = QString::fromLatin1(text.data(), qsizetype(text.size())).toStdString();
        std::lock_guard<std::mutex> lock(mutex);
        texts.push_back(text);
        return true;
    }
    void stop() override {}

    std::vector<std::string> written()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return texts;
    }
    // The PC's clipboard changes: the listener runs on a thread of its own, as the monitor's would.
    void copy(const std::string &utf8)
    {
        std::thread monitor([this, utf8] { listener(utf8); });
        monitor.join();
    }

    Listener listener;

private:
    std::mutex mutex;
    std::vector<std::string> texts;
};

// Accepts loopback connections on a free port.
class LoopbackListener : public ILinkListener {
public:
    LoopbackListener() { connect(&server, &QTcpServer::newConnection, this, &ILinkListener::newConnection); }
    bool listen(quint16) override { return server.listen(QHostAddress::LocalHost, 0); }
    void close() override { server.close(); }
    bool isListening() const override { return server.isListening(); }
    bool usesPort() const override { return false; }
    QString errorString() const override { return server.errorString(); }
    ILink *nextPendingConnection() override
    {
        QTcpSocket *socket = server.nextPendingConnection();
        return socket ? new TcpLink(socket) : nullptr;
    }
    quint16 port() const { return server.serverPort(); }

private:
    QTcpServer server;
};

void pump(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

class ClipboardRelayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "clipboard_relay_test";
        static char *argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }
    void SetUp() override
    {
        saved = serverConfig();
        serverConfig().testPattern = true;
    }
    void TearDown() override { serverConfig() = saved; }

    // Starts the server with a fake clipboard and one connected client.
    void start()
    {
        server = std::make_unique<Server>(0);
        auto *listener = new LoopbackListener;
        server->addListener(listener);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(server->start());
        testing::internal::GetCapturedStderr();
        auto backend = std::make_unique<FakeClip>();
        clip = backend.get();
        server->attachClipboard(std::move(backend));
        QObject::connect(server.get(), &Server::clientDebugBeamReceived, [this](const QString &c) { beams << c; });
        port = listener->port();
        client = connectClient();
    }
    // A client past its setup: SetEncodings with Raw only, then a small incremental request.
    std::unique_ptr<RfbClient> connectClient()
    {
        auto c = std::make_unique<RfbClient>(port);
        // The server lives on this thread: the client's reads run its events.
        c->pumpEvents = true;
        EXPECT_TRUE(c->handshake({Encoding::Raw}));
        EXPECT_TRUE(c->request(true, 0, 0, 1, 1));
        return c;
    }
    // Waits until the server has passed on n debug reports (or gives up at the ceiling).
    QStringList beamsAfter(qsizetype n)
    {
        QElapsedTimer timer;
        timer.start();
        while (beams.size() < n && timer.elapsed() < kWaitCeilingMs)
            pump(5);
        return beams;
    }
    // Waits until the server has written n texts to the PC clipboard (or gives up at the ceiling).
    std::vector<std::string> writtenAfter(size_t n)
    {
        QElapsedTimer timer;
        timer.start();
        while (clip->written().size() < n && timer.elapsed() < kWaitCeilingMs)
            pump(5);
        return clip->written();
    }

    ServerConfig saved;
    quint16 port = 0;
    std::unique_ptr<Server> server;
    FakeClip *clip = nullptr;
    std::unique_ptr<RfbClient> client;
    QStringList beams;
};

} // namespace

TEST_F(ClipboardRelayTest, TextsTravelBothWaysWithoutEchoes)
{
    start();
    clip->copy("h\xc3\xa9llo \xe2\x82\xac");
    EXPECT_EQ(client->nextCutText(), "h\xe9llo ?") << "Latin-1 for a standard client";

    // A text that comes while the one before it waits for the clipboard takes its place: the first is
    // on the clipboard, and the report shows the repeat handled, before the next text comes.
    client->cutText("abc");
    ASSERT_EQ(writtenAfter(1), std::vector<std::string>{"abc"});
    client->cutText("abc");
    client->cutText("VymoraClientBEAMreport");
    ASSERT_EQ(beamsAfter(1).size(), 1);
    client->cutText("d\xe9" "f");
    EXPECT_EQ(writtenAfter(2), (std::vector<std::string>{"abc", "d\xc3\xa9" "f"}))
        << "the same text twice is relayed once, and as UTF-8";
    pump(200);
    EXPECT_EQ(clip->written().size(), 2u) << "a debug report never reaches the clipboard";
    ASSERT_EQ(beams.size(), 1);
    EXPECT_TRUE(beams[0].startsWith(QStringLiteral("report\nSERVER v")));

    clip->copy("d\xc3\xa9" "f");
    clip->copy("");
    EXPECT_EQ(client->nextCutText(), "") << "the client's own text is not sent back; an empty one is";
}

TEST_F(ClipboardRelayTest, ALargeTextIsTakenInStepsAndTheNextMessageFollows)
{
    start();
    std::string large(3 << 20, 'a');
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = char('a' + i % 26);
    // A text that arrives while the one before it still waits for the clipboard takes its place: the
    // large text is on the clipboard before the next one comes.
    client->cutText(large);
    ASSERT_EQ(writtenAfter(1), std::vector<std::string>{large});
    client->cutText("abc");
    EXPECT_EQ(writtenAfter(2), (std::vector<std::string>{large, "abc"}));
}

// The report travels to the tray as one line, which the tray takes up to a bound: the server passes
// on what fits and drops the rest with a line.
TEST_F(ClipboardRelayTest, DebugReportsBeyondTheirBoundAreDroppedWithALine)
{
    start();
    const qsizetype suffix = QStringLiteral("\nSERVER v%1").arg(QCoreApplication::applicationVersion()).size();
    const std::string mark(kDebugReportMark);
    const std::string atBound(size_t(kMostDebugReportBytes - suffix), 'r');
    testing::internal::CaptureStderr();
    client->cutText(mark + atBound);
    client->cutText(mark + atBound + "r");
    client->cutText(mark + "last");
    const QStringList passed = beamsAfter(2);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(passed.size(), 2);
    EXPECT_EQ(passed[0].size(), kMostDebugReportBytes);
    EXPECT_TRUE(passed[1].startsWith(QStringLiteral("last\n")));
    EXPECT_NE(err.find("client debug report of " + std::to_string(kMostDebugReportBytes + 1) +
                       " bytes dropped: a report carries at most " + std::to_string(kMostDebugReportBytes) +
                       " bytes\n"),
              std::string::npos)
        << err;
}

// Clients that hold large texts in part, or only announce them, leave room for an ordinary text.
TEST_F(ClipboardRelayTest, ClientsHoldingLargeTextsLeaveRoomForAnotherClientsText)
{
    start();
    constexpr uint32_t largest = 8388600;
    std::vector<std::unique_ptr<RfbClient>> holders;
    for (int i = 0; i < 4; ++i) {
        holders.push_back(connectClient());
        std::vector<uint8_t> part = {ClientMessage::ClientCutText, 0, 0, 0, 0x00, 0x7f, 0xff, 0xf8};
        part.resize(part.size() + (i % 2 ? largest - 1 : 0), uint8_t('h'));
        ASSERT_TRUE(holders.back()->send(part));
    }
    const std::string ordinary(100, 'o');
    client->cutText(ordinary);
    EXPECT_EQ(writtenAfter(1), std::vector<std::string>{ordinary});
}

TEST_F(ClipboardRelayTest, OffWithMinusX)
{
    serverConfig().clipboardSync = false;
    start();
    client->cutText("abc");
    clip->copy("xyz");
    client->timeoutMs = 3000;
    EXPECT_EQ(client->nextCutText(), "<nothing>");
    EXPECT_TRUE(clip->written().empty());
}
