// A real Server on the test pattern, reached over the USB framing: a small listener hands each
// session's link to it, and the test plays the tablet's client on the bridge socket.
#include "server/base/ServerConfig.h"
#include "server/core/link/ILinkListener.h"
#include "server/core/session/Server.h"
#include "server/usb/UsbAoaPipe.h"
#include "server/usb/UsbFrame.h"
#include "server/usb/UsbLink.h"
#include "server/usb/UsbSessionManager.h"
#include "tests/support/EventWait.h"
#include "usb/support/PipeRig.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace Vymora;
using Bytes = std::vector<uint8_t>;

namespace {

// Hands the manager's sessions to the Server on the main thread, as the USB listener does.
class SessionListener : public ILinkListener {
public:
    bool listen(quint16) override { return true; }
    void close() override {}
    bool isListening() const override { return true; }
    bool usesPort() const override { return false; }
    QString errorString() const override { return QString(); }
    ILink *nextPendingConnection() override
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (pending_.empty())
            return nullptr;
        ILink *link = pending_.front();
        pending_.pop_front();
        return link;
    }
    void offer(UsbLink *link)
    {
        QMetaObject::invokeMethod(
            this,
            [this, link] {
                {
                    std::lock_guard<std::mutex> hold(lock_);
                    pending_.push_back(link);
                }
                emit newConnection();
            },
            Qt::QueuedConnection);
    }

private:
    std::mutex lock_;
    std::deque<ILink *> pending_;
};

// The client protocol stream inside the server's Data frames.
struct ClientStream {
    int fd;
    Bytes buffered;
    size_t largestPayload = 0;

    bool take(size_t n, Bytes &out)
    {
        while (buffered.size() < n) {
            uint8_t header[12];
            if (!tabletRead(fd, header, 12, kWaitCeilingMs) || header[4] != uint8_t(UsbFrameType::Data))
                return false;
            Bytes payload(readLe32(header + 8));
            if (!tabletRead(fd, payload.data(), payload.size(), kWaitCeilingMs))
                return false;
            largestPayload = std::max(largestPayload, payload.size());
            buffered.insert(buffered.end(), payload.begin(), payload.end());
        }
        out.assign(buffered.begin(), buffered.begin() + ptrdiff_t(n));
        buffered.erase(buffered.begin(), buffered.begin() + ptrdiff_t(n));
        return true;
    }
    bool send(const Bytes &bytes)
    {
        const Bytes frame = usbFrame(UsbFrameType::Data, bytes.data(), bytes.size());
        return tabletWrite(fd, frame.data(), frame.size());
    }
};

template <typename T>
T pumpUntil(std::future<T> &result)
{
    while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QCoreApplication::processEvents();
    return result.get();
}

// What the handshake learnt of the server's frame buffer.
struct ServerInit {
    int width = 0;
    int height = 0;
    int bytesPerPixel = 0;
};

// The tablet's side of the handshake, up to and including ServerInit: "" or what went wrong.
std::string handshake(ClientStream &stream, ServerInit &init)
{
    const Bytes hello = {3, 0, 1, 0, 0, 0};
    const Bytes helloFrame = usbFrame(UsbFrameType::Hello, hello.data(), hello.size());
    tabletWrite(stream.fd, helloFrame.data(), helloFrame.size());
    uint8_t ack[18];
    if (!tabletRead(stream.fd, ack, 18, kWaitCeilingMs) || ack[4] != 0x81)
        return "no HelloAck";
    uint8_t first[12];
    if (!tabletRead(stream.fd, first, 12, kWaitCeilingMs) || first[4] != 2 || readLe32(first + 8) != 12)
        return "first frame is not a 12-byte Data frame";
    Bytes version(12);
    tabletRead(stream.fd, version.data(), 12, kWaitCeilingMs);
    if (std::string(version.begin(), version.end()) != "RFB 003.008\n")
        return "first payload: " + std::string(version.begin(), version.end());
    Bytes got;
    stream.send(version);
    if (!stream.take(2, got) || got[0] != 1 || got[1] != 1)
        return "security types";
    stream.send({1});
    if (!stream.take(4, got) || got != Bytes{0, 0, 0, 0})
        return "security result";
    stream.send({1});
    if (!stream.take(24, got))
        return "ServerInit";
    init.width = got[0] | got[1] << 8;
    init.height = got[2] | got[3] << 8;
    if (init.width <= 0 || init.width > 8192 || init.height <= 0 || init.height > 8192)
        return "ServerInit size " + std::to_string(init.width) + "x" + std::to_string(init.height);
    init.bytesPerPixel = got[4] / 8;
    const uint32_t nameLength = readLe32(got.data() + 20);
    if (nameLength > 1024 || !stream.take(nameLength, got))
        return "ServerInit name";
    return "";
}

// Raw encoding, then a full update request, little-endian as the rest of the own protocol.
void requestRawUpdate(ClientStream &stream, const ServerInit &init)
{
    const auto w = uint16_t(init.width);
    const auto h = uint16_t(init.height);
    stream.send({2, 0, 1, 0, 0, 0, 0, 0});
    stream.send({3, 0, 0, 0, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8)});
}

// A Server on the test pattern of the given size, a manager on an accessory pipe handing its
// sessions to the Server through the listener, and the tablet's socket.
class UsbServer : public testing::Test {
protected:
    void startAt(int width, int height)
    {
        application();
        serverConfig().testPattern = true;
        serverConfig().testPatternWidth = width;
        serverConfig().testPatternHeight = height;
        serverConfig().clipboardSync = false;
        serverConfig().ownProtocol = true;
        pipe_ = UsbAoaPipe::create(rig_.open(), rig_.endpoints());
        server_ = std::make_unique<Server>(0);
        auto *listener = new SessionListener;
        listener_ = listener;
        server_->addListener(listener);
        ASSERT_TRUE(server_->start());
        manager_ = std::make_unique<UsbSessionManager>(pipe_);
        manager_->sessionOpened = [listener](UsbLink *link) { listener->offer(link); };
        ASSERT_TRUE(manager_->start());
        stream_.fd = rig_.connectTablet();
        ASSERT_GE(stream_.fd, 0);
    }
    void TearDown() override
    {
        winshim::simUsbHoldCompletions(rig_.location(), 0x01, false);
        if (manager_)
            manager_->stop();
        if (server_)
            server_->stop();
        manager_.reset();
        server_.reset();
        if (stream_.fd >= 0)
            close(stream_.fd);
        if (pipe_)
            pipe_->close();
        serverConfig() = saved_;
    }

    const ServerConfig saved_ = serverConfig();
    PipeRig rig_{accessoryDevice(1, {4}, "R58M")};
    std::shared_ptr<UsbAoaPipe> pipe_;
    std::unique_ptr<Server> server_;
    SessionListener *listener_ = nullptr; // the Server's child
    std::unique_ptr<UsbSessionManager> manager_;
    ClientStream stream_{-1, {}};
};

// A link whose session ends as the Server moves it to the session thread (the tablet's next frame
// after the HelloAck ended it): taken while alive, gone before the thread's first step.
class EndingOnHandOver : public UsbLink {
public:
    EndingOnHandOver() : UsbLink(nullptr) {}
    void moveToThread(QThread *) override { detach(); }
};

} // namespace

// A link whose session ended before the Server took it is neither counted nor announced; one that
// ended after, before its session thread began, is not greeted as a client with an empty name.
TEST_F(UsbServer, ALinkGoneBeforeItsSessionStartsIsNoClient)
{
    startAt(320, 240);
    int connected = 0;
    int disconnected = 0;
    QObject::connect(server_.get(), &Server::connected, [&] { ++connected; });
    QObject::connect(server_.get(), &Server::disconnected, [&] { ++disconnected; });
    Printed printed = capturePrinted([&] {
        auto *gone = new UsbLink(nullptr);
        gone->detach();
        bool deleted = false;
        QObject::connect(gone, &QObject::destroyed, [&] { deleted = true; });
        listener_->offer(gone);
        ASSERT_TRUE(waitFor([&] { return deleted; }));
        EXPECT_EQ(connected, 0);
        EXPECT_EQ(server_->sessionCount(), 0);

        listener_->offer(new EndingOnHandOver);
        ASSERT_TRUE(waitFor([&] { return disconnected == 1; }));
    });
    EXPECT_EQ(connected, 1);
    EXPECT_EQ(server_->sessionCount(), 0);
    EXPECT_EQ(printed.out.find("client connected"), std::string::npos) << printed.out;
    EXPECT_EQ(printed.out.find("client disconnected"), std::string::npos) << printed.out;
    EXPECT_NE(printed.out.find("client left before its session started\n"), std::string::npos) << printed.out;
}

TEST_F(UsbServer, HandshakeAndUpdatesInDataFrames)
{
    startAt(800, 600);
    auto client = std::async(std::launch::async, [this]() -> std::string {
        ServerInit init;
        const std::string failed = handshake(stream_, init);
        if (!failed.empty())
            return failed;
        requestRawUpdate(stream_, init);
        Bytes got;
        if (!stream_.take(4, got) || got[0] != 0)
            return "no FramebufferUpdate";
        // The first rectangle, raw: far more than one flush, so spread over several frames.
        if (!stream_.take(12, got) || readLe32(got.data() + 8) != 0)
            return "not a raw rectangle";
        const size_t rect = size_t(got[4] | got[5] << 8) * size_t(got[6] | got[7] << 8) * size_t(init.bytesPerPixel);
        if (rect <= 102400 || !stream_.take(rect, got))
            return "rectangle body of " + std::to_string(rect);
        if (stream_.largestPayload > 102400)
            return "a Data payload of " + std::to_string(stream_.largestPayload);
        return "";
    });
    EXPECT_EQ(pumpUntil(client), "");
}

// The tablet stops taking anything while the first update, at the tablet's own mode, is larger than
// the pipe's send queue and its transfers together: a flush finds the queue full, fails after the
// pipe's wait for room, and the session ends rather than run on with a hole in its stream.
TEST_F(UsbServer, SessionEndsOnceAFlushFailsWithCompletionsHeldBack)
{
    startAt(1584, 1184);
    auto client = std::async(std::launch::async, [this]() -> std::string {
        ServerInit init;
        const std::string failed = handshake(stream_, init);
        if (!failed.empty())
            return failed;
        const size_t inTransfers = 8 * 65536;
        if (size_t(init.width) * size_t(init.height) * size_t(init.bytesPerPixel) <= pipe_->maxQueue() + inTransfers)
            return "the update would fit the send queue";
        winshim::simUsbHoldCompletions(rig_.location(), 0x01, true);
        requestRawUpdate(stream_, init);
        return "";
    });
    std::string clientFailure;
    bool ended = false;
    Printed printed = capturePrinted([&] {
        clientFailure = pumpUntil(client);
        ended = clientFailure.empty() &&
                waitFor([&] { return server_->sessionCount() == 0; });
    });
    ASSERT_EQ(clientFailure, "");
    EXPECT_TRUE(ended);
    EXPECT_NE(printed.out.find("[usb] warning: USB send queue stayed full; dropping write\n"), std::string::npos)
        << printed.out;
}
