// A real Server on the test pattern, reached over the USB framing: a small listener hands each
// session's link to it, and the test plays the tablet's client on the bridge socket.
#include "server/core/ILinkListener.h"
#include "server/core/Server.h"
#include "server/core/ServerConfig.h"
#include "server/usb/UsbAoaPipe.h"
#include "server/usb/UsbFrame.h"
#include "server/usb/UsbLink.h"
#include "server/usb/UsbSessionManager.h"
#include "usb/support/PipeRig.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <deque>
#include <future>
#include <mutex>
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
            if (!tabletRead(fd, header, 12, 10000) || header[4] != uint8_t(UsbFrameType::Data))
                return false;
            Bytes payload(readLe32(header + 8));
            if (!tabletRead(fd, payload.data(), payload.size(), 10000))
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

QCoreApplication &application()
{
    static int argc = 1;
    static char name[] = "usb_server_test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

template <typename T>
T pumpUntil(std::future<T> &result)
{
    while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QCoreApplication::processEvents();
    return result.get();
}

} // namespace

TEST(UsbServer, HandshakeAndUpdatesInDataFrames)
{
    application();
    const ServerConfig saved = serverConfig();
    serverConfig().testPattern = true;
    serverConfig().clipboardSync = false;
    serverConfig().ownProtocol = true;

    PipeRig rig(accessoryDevice(1, {4}, "R58M"));
    auto pipe = UsbAoaPipe::create(rig.open(), rig.endpoints());
    auto *listener = new SessionListener;
    {
        Server server(0);
        server.addListener(listener);
        ASSERT_TRUE(server.start());
        UsbSessionManager manager(pipe);
        manager.sessionOpened = [listener](UsbLink *link) { listener->offer(link); };
        ASSERT_TRUE(manager.start());
        const int fd = rig.connectTablet();
        ASSERT_GE(fd, 0);

        auto client = std::async(std::launch::async, [fd]() -> std::string {
            const Bytes hello = {3, 0, 1, 0, 0, 0};
            const Bytes helloFrame = usbFrame(UsbFrameType::Hello, hello.data(), hello.size());
            tabletWrite(fd, helloFrame.data(), helloFrame.size());
            uint8_t ack[18];
            if (!tabletRead(fd, ack, 18, 10000) || ack[4] != 0x81)
                return "no HelloAck";
            ClientStream stream{fd, {}};
            Bytes got;
            uint8_t first[12];
            if (!tabletRead(fd, first, 12, 10000) || first[4] != 2 || readLe32(first + 8) != 12)
                return "first frame is not a 12-byte Data frame";
            Bytes version(12);
            tabletRead(fd, version.data(), 12, 10000);
            if (std::string(version.begin(), version.end()) != "RFB 003.008\n")
                return "first payload: " + std::string(version.begin(), version.end());
            stream.send(Bytes(version.begin(), version.end()));
            if (!stream.take(2, got) || got[0] != 1 || got[1] != 1)
                return "security types";
            stream.send({1});
            if (!stream.take(4, got) || got != Bytes{0, 0, 0, 0})
                return "security result";
            stream.send({1});
            if (!stream.take(24, got))
                return "ServerInit";
            const int width = got[0] | got[1] << 8;
            const int height = got[2] | got[3] << 8;
            if (width <= 0 || width > 8192 || height <= 0 || height > 8192)
                return "ServerInit size " + std::to_string(width) + "x" + std::to_string(height);
            const int bytesPerPixel = got[4] / 8;
            const uint32_t nameLength = readLe32(got.data() + 20);
            if (nameLength > 1024 || !stream.take(nameLength, got))
                return "ServerInit name";
            // Raw encoding, then a full update request, little-endian as the rest of the own protocol.
            stream.send({2, 0, 1, 0, 0, 0, 0, 0});
            stream.send({3, 0, 0, 0, 0, 0, uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8)});
            if (!stream.take(4, got) || got[0] != 0)
                return "no FramebufferUpdate";
            // The first rectangle, raw: far more than one flush, so spread over several frames.
            if (!stream.take(12, got) || readLe32(got.data() + 8) != 0)
                return "not a raw rectangle";
            const size_t rect = size_t(got[4] | got[5] << 8) * size_t(got[6] | got[7] << 8) * size_t(bytesPerPixel);
            if (rect <= 102400 || !stream.take(rect, got))
                return "rectangle body of " + std::to_string(rect);
            if (stream.largestPayload > 102400)
                return "a Data payload of " + std::to_string(stream.largestPayload);
            return "";
        });
        EXPECT_EQ(pumpUntil(client), "");
        manager.stop();
        server.stop();
        close(fd);
    }
    pipe->close();
    serverConfig() = saved;
}
