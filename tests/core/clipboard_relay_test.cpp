/*
 * Runs a real server over a loopback TCP connection and checks how clipboard text passes between a
 * standard RFB client and a fake PC clipboard. Text from the client arrives as Latin-1 and is
 * recorded by the fake as UTF-8; text copied on the PC goes through the fake's listener and comes
 * back as a cut-text message. The server and the client socket are driven from the test's thread,
 * so waiting has to keep the Qt event loop turning. The fixture must start the server before its
 * port can be read, and attaches the clipboard before the client connects.
 */
#include "server/core/ILinkListener.h"
#include "server/core/Server.h"
#include "server/core/ServerConfig.h"
#include "server/core/TcpLink.h"
#include "server/platform/SysClip.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Vymora;

namespace {

// A clipboard backend that records what the server writes and lets the test play the PC's copies.
class FakeClip : public SysClip {
public:
    bool start() override { return true; }
    void setListener(Listener l) override { listener = std::move(l); }
    void setText(const std::string &text) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        texts.push_back(text);
    }
    void stop() override {}

    // Returns a copy taken under the lock, so the test can inspect it while setText runs on
    // another thread.
    std::vector<std::string> written()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return texts;
    }
    // The PC's clipboard changes: the listener runs on a thread of its own, as the monitor's would.
    void copy(const std::string &utf8)
    {
        std::thread monitor([this, utf8] { listener(utf8); });
        // Joining means the listener has returned before copy() does. A listener that waited for
        // the test thread's event loop would therefore deadlock here.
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
    // The requested port is ignored: 0 lets the system pick a free one, which port() reports once
    // listening has begun.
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

// A standard big-endian client that reads with the server's event loop running.
class Client {
public:
    explicit Client(quint16 port) { socket.connectToHost(QHostAddress::LocalHost, port); }

    // Returns fewer than n bytes when the timeout runs out. waitForReadyRead() serves only this
    // socket, so processEvents() is needed for the server to produce the answer.
    QByteArray read(qint64 n)
    {
        QElapsedTimer timer;
        timer.start();
        while (socket.bytesAvailable() < n && timer.elapsed() < timeoutMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            socket.waitForReadyRead(5);
        }
        return socket.read(n);
    }
    uint32_t readU32() { return qFromBigEndian<quint32>(read(4).constData()); }
    uint16_t readU16() { return qFromBigEndian<quint16>(read(2).constData()); }
    void send(const QByteArray &bytes)
    {
        socket.write(bytes);
        socket.flush();
    }

    bool handshake()
    {
        if (read(12) != "RFB 003.008\n")
            return false;
        send("RFB 003.008\n");
        // One count byte and one security type, so this holds only while the server offers a
        // single type.
        read(2);
        send(QByteArray(1, '\x01'));
        read(4);
        send(QByteArray(1, '\x01'));
        // The fixed part takes 24 bytes, which leaves 6 for the desktop name. A name of another
        // length would put later reads out of step.
        read(30);
        // SetEncodings with Raw only, then a small incremental request: the setup is complete.
        send(QByteArray("\x02\x00\x00\x01\x00\x00\x00\x00", 8));
        // The lengths are given explicitly because the messages contain zero bytes, at which a
        // plain string literal would end.
        send(QByteArray("\x03\x01\x00\x00\x00\x00\x00\x01\x00\x01", 10));
        return true;
    }
    void sendCutText(const QByteArray &bytes)
    {
        // Type 6 and three padding bytes come before the big-endian length; "abc" is sent with
        // length 00 00 00 03.
        QByteArray message("\x06\x00\x00\x00", 4);
        char length[4];
        qToBigEndian<quint32>(quint32(bytes.size()), length);
        send(message + QByteArray(length, 4) + bytes);
    }
    // The text of the next ServerCutText, passing over framebuffer updates.
    QByteArray nextCutText()
    {
        while (true) {
            const QByteArray type = read(1);
            // No byte within the timeout gives a marker text, which keeps silence apart from an
            // empty cut text.
            if (type.isEmpty())
                return QByteArray("<nothing>");
            if (type[0] == 3) {
                read(3);
                return read(readU32());
            }
            if (type[0] != 0)
                return QByteArray("<unexpected message>");
            read(1);
            for (uint16_t n = readU16(); n > 0; --n) {
                read(4);
                const uint32_t size = readU32();
                read(4);
                // Width is in the high half and height in the low half: 0x00400020 is 64 x 32, so
                // 8192 bytes are skipped. This relies on Raw encoding and four bytes per pixel.
                read(qint64(size >> 16) * (size & 0xFFFF) * 4);
            }
        }
    }

    QTcpSocket socket;
    // How long a read waits for its bytes.
    int timeoutMs = 20000;
};

class ClipboardRelayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // QCoreApplication keeps a reference to argc and uses argv for its whole life, so these
        // are static like the application itself.
        static int argc = 1;
        static char name[] = "clipboard_relay_test";
        static char *argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }
    void SetUp() override
    {
        // The configuration is shared by the whole process, so it is saved here and restored in
        // TearDown() to keep one test's settings out of the next.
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
        // Ownership moves to the server on the next line; this pointer stays usable only while the
        // server keeps the backend.
        clip = backend.get();
        server->attachClipboard(std::move(backend));
        QObject::connect(server.get(), &Server::clientDebugBeamReceived, [this](const QString &c) { beams << c; });
        client = std::make_unique<Client>(listener->port());
        ASSERT_TRUE(client->handshake());
    }
    // Waits until the server has written n texts to the PC clipboard (or gives up after 20 s).
    std::vector<std::string> writtenAfter(size_t n)
    {
        QElapsedTimer timer;
        timer.start();
        while (clip->written().size() < n && timer.elapsed() < 20000)
            pump(5);
        return clip->written();
    }

    ServerConfig saved;
    std::unique_ptr<Server> server;
    FakeClip *clip = nullptr;
    std::unique_ptr<Client> client;
    QStringList beams;
};

} // namespace

TEST_F(ClipboardRelayTest, TextsTravelBothWaysWithoutEchoes)
{
    start();
    clip->copy("h\xc3\xa9llo \xe2\x82\xac");
    // U+00E9 fits Latin-1 as the byte E9, while the euro sign has no Latin-1 code and becomes a
    // question mark.
    EXPECT_EQ(client->nextCutText(), QByteArray("h\xe9llo ?")) << "Latin-1 for a standard client";

    client->sendCutText("abc");
    client->sendCutText("abc");
    // The literal is split because f is a hex digit and would otherwise be read as part of the
    // escape.
    client->sendCutText("d\xe9" "f");
    client->sendCutText("VymoraClientBEAMreport");
    EXPECT_EQ(writtenAfter(2), (std::vector<std::string>{"abc", "d\xc3\xa9" "f"}))
        << "the same text twice is relayed once, and as UTF-8";
    // Two texts are already there, so this extra time gives a wrongly relayed third one the chance
    // to show up.
    pump(200);
    EXPECT_EQ(clip->written().size(), 2u) << "a debug report never reaches the clipboard";
    ASSERT_EQ(beams.size(), 1);
    EXPECT_TRUE(beams[0].startsWith(QStringLiteral("report\nSERVER v")));

    clip->copy("d\xc3\xa9" "f");
    clip->copy("");
    // Messages arrive in order, so receiving the empty text first proves that the echo was dropped
    // without waiting for a timeout.
    EXPECT_EQ(client->nextCutText(), QByteArray()) << "the client's own text is not sent back; an empty one is";
}

TEST_F(ClipboardRelayTest, OffWithMinusX)
{
    // Set before start() so that the server comes up with the relay already off.
    serverConfig().clipboardSync = false;
    start();
    client->sendCutText("abc");
    clip->copy("xyz");
    // Shortened only after the handshake, because this read is meant to time out. The wait also
    // runs the event loop, giving the server time to handle "abc" before the last check.
    client->timeoutMs = 3000;
    EXPECT_EQ(client->nextCutText(), QByteArray("<nothing>"));
    EXPECT_TRUE(clip->written().empty());
}
