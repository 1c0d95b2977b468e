// The VYM2 session manager and the USB link over the simulated bus; the test plays the tablet.
#include "server/base/SteadyClock.h"
#include "server/usb/UsbAoaPipe.h"
#include "server/usb/UsbFrame.h"
#include "server/usb/UsbLink.h"
#include "server/usb/UsbLog.h"
#include "server/usb/UsbSessionManager.h"
#include "tests/support/Wait.h"
#include "usb/support/PipeRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Vymora;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes frame(uint8_t type, const Bytes &payload, uint8_t spare = 0, uint16_t reserved = 0)
{
    Bytes out = {'V', 'Y', 'M', '2', type, spare, uint8_t(reserved), uint8_t(reserved >> 8)};
    const uint32_t n = uint32_t(payload.size());
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(n >> (8 * i)));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes hello(uint32_t caps = 0)
{
    return frame(1, {3, 0, uint8_t(caps), uint8_t(caps >> 8), 0, 0});
}

const Bytes helloAck = {0x56, 0x59, 0x4D, 0x32, 0x81, 0, 0, 0, 6, 0, 0, 0, 2, 0, 1, 0, 0, 0};

// In front of the accessory pipe: counts the Data writes that may wait for room, and the frames that
// end a session on the cable (a Goodbye, or the HelloAck of a session replacing it) once queued.
class WatchedPipe : public IUsbPipe {
public:
    explicit WatchedPipe(std::shared_ptr<IUsbPipe> pipe) : pipe_(std::move(pipe)) {}

    bool start() override { return pipe_->start(); }
    void close() override { pipe_->close(); }
    bool isOpen() const override { return pipe_->isOpen(); }
    int64_t write(const uint8_t *data, size_t len) override
    {
        ++roomWaits;
        return pipe_->write(data, len);
    }
    int64_t writeWithoutWaiting(const uint8_t *data, size_t len) override
    {
        const int64_t written = pipe_->writeWithoutWaiting(data, len);
        const auto type = UsbFrameType(data[4]);
        if (type == UsbFrameType::Goodbye || type == UsbFrameType::HelloAck)
            ++endings;
        return written;
    }
    bool waitForRoom() override
    {
        ++roomWaits;
        return pipe_->waitForRoom();
    }
    size_t available() const override { return pipe_->available(); }
    int64_t read(uint8_t *dst, size_t max) override { return pipe_->read(dst, max); }
    size_t queuedBytes() const override { return pipe_->queuedBytes(); }
    size_t maxQueue() const override { return pipe_->maxQueue(); }
    bool waitForDrain(int ms) override { return pipe_->waitForDrain(ms); }
    void setOnReadable(std::function<void()> callback) override { pipe_->setOnReadable(std::move(callback)); }
    void setOnClosed(std::function<void()> callback) override { pipe_->setOnClosed(std::move(callback)); }
    void setOnError(std::function<void(int)> callback) override { pipe_->setOnError(std::move(callback)); }

    std::atomic<int> roomWaits{0};
    std::atomic<int> endings{0};

private:
    std::shared_ptr<IUsbPipe> pipe_;
};

// A pipe on the simulated bus with a manager on it; opened links are kept here.
struct SessionRig {
    explicit SessionRig(const std::string &machine = "{}", uint8_t port = 4,
                     UsbSessionManager::Intervals intervals = UsbSessionManager::Intervals())
        : rig(accessoryDevice(1, {port}, "R58M"), machine), intervals(intervals)
    {
        pipe = UsbAoaPipe::create(rig.open(), rig.endpoints());
        manage(pipe);
    }
    // A new manager, on the accessory pipe or on a pipe in front of it.
    void manage(std::shared_ptr<IUsbPipe> through)
    {
        manager = std::make_unique<UsbSessionManager>(std::move(through), intervals);
        manager->sessionOpened = [this](UsbLink *link) {
            std::lock_guard<std::mutex> hold(lock);
            links.emplace_back(link);
        };
        manager->sessionClosed = [this](UsbLink *) { ++closed; };
        manager->pipeClosed = [this] { ++pipeClosed; };
    }
    bool start()
    {
        if (!manager->start())
            return false;
        fd = rig.connectTablet();
        return fd >= 0;
    }
    // Starts and opens a session with a Hello: true once its HelloAck came and its link was handed over.
    bool open(uint32_t caps = 0)
    {
        if (!start())
            return false;
        send(hello(caps));
        return next() == helloAck && waitUntil([&] { return linkCount() == 1; });
    }
    ~SessionRig()
    {
        manager.reset();
        if (pipe)
            pipe->close();
        {
            std::lock_guard<std::mutex> hold(lock);
            links.clear();
        }
        if (fd >= 0)
            close(fd);
    }
    void send(const Bytes &bytes) { ASSERT_TRUE(tabletWrite(fd, bytes.data(), bytes.size())); }
    // The next frame from the server, or an empty vector when none begins within ms (or the rest of
    // it does not follow within restMs).
    Bytes next(int ms = kWaitCeilingMs, int restMs = kWaitCeilingMs)
    {
        Bytes header(12);
        if (!tabletRead(fd, header.data(), 12, ms))
            return {};
        const uint32_t n = readLe32(header.data() + 8);
        Bytes payload(n);
        if (n && !tabletRead(fd, payload.data(), n, restMs))
            return {};
        return header + payload;
    }
    size_t linkCount()
    {
        std::lock_guard<std::mutex> hold(lock);
        return links.size();
    }
    UsbLink *link(size_t i)
    {
        std::lock_guard<std::mutex> hold(lock);
        return i < links.size() ? links[i].get() : nullptr;
    }
    QByteArray received(size_t i, size_t atLeast)
    {
        QByteArray all;
        waitUntil(
            [&] {
                all += link(i)->readAll();
                return size_t(all.size()) >= atLeast;
            },
            kWaitCeiling);
        return all;
    }

    PipeRig rig;
    UsbSessionManager::Intervals intervals;
    std::shared_ptr<UsbAoaPipe> pipe;
    std::unique_ptr<UsbSessionManager> manager;
    std::mutex lock;
    std::vector<std::unique_ptr<UsbLink>> links;
    std::atomic<int> closed{0};
    std::atomic<int> pipeClosed{0};
    int fd = -1;
};

} // namespace

TEST(UsbSessionManager, HelloGetsTheExactHelloAck)
{
    SessionRig session;
    ASSERT_TRUE(session.start());
    Printed printed = capturePrinted([&] {
        session.send(hello(1));
        EXPECT_EQ(session.next(), helloAck);
        ASSERT_TRUE(waitUntil([&] { return session.linkCount() == 1; }));
    });
    EXPECT_NE(printed.out.find("[usb] client speaks VYM2\n"), std::string::npos) << printed.out;
    EXPECT_NE(printed.out.find("[usb] client Hello: version 3, caps 1\n"), std::string::npos) << printed.out;
    EXPECT_NE(printed.out.find("[usb] session started\n"), std::string::npos) << printed.out;
    EXPECT_TRUE(session.manager->sessionOpen());
}

TEST(UsbSessionManager, StreamCheckWaitsForFourBytesAndDropsOtherProtocols)
{
    {
        SessionRig session;
        ASSERT_TRUE(session.start());
        const Bytes h = hello();
        session.send(Bytes(h.begin(), h.begin() + 3));
        EXPECT_TRUE(session.next(300).empty());
        session.send(Bytes(h.begin() + 3, h.end()));
        EXPECT_EQ(session.next(), helloAck);
    }
    {
        SessionRig session;
        ASSERT_TRUE(session.start());
        const Bytes older = {'V', 'Y', 'C', 'T', 1, 2, 3, 4, 5, 6};
        Printed printed = capturePrinted([&] {
            session.send(older);
            EXPECT_TRUE(session.next(500).empty());
        });
        EXPECT_NE(printed.out.find("[usb] warning: unrecognised data on the USB pipe; ignoring 10 bytes\n"),
                  std::string::npos)
            << printed.out;
        EXPECT_EQ(session.linkCount(), 0u);
        // Everything was dropped: a proper stream afterwards is recognised from its start.
        session.send(hello());
        EXPECT_EQ(session.next(), helloAck);
    }
}

TEST(UsbSessionManager, FramesSplitOrTogetherAreHandledInOrder)
{
    SessionRig session;
    ASSERT_TRUE(session.start());
    session.send(frame(2, {9, 9}));                        // Data before any Hello: dropped
    const Bytes h = hello();
    session.send(Bytes(h.begin(), h.begin() + 5));         // one frame over three writes
    session.send(Bytes(h.begin() + 5, h.begin() + 13));
    session.send(Bytes(h.begin() + 13, h.end()));
    EXPECT_EQ(session.next(), helloAck);
    ASSERT_TRUE(waitUntil([&] { return session.linkCount() == 1; }));
    session.send(hello() + frame(2, {'R', 'F', 'B'}) + frame(2, {'!'}, 7)); // spare byte ignored
    EXPECT_EQ(session.next(), helloAck);
    ASSERT_TRUE(waitUntil([&] { return session.linkCount() == 2; }));
    EXPECT_EQ(session.received(1, 4), QByteArray("RFB!"));
    EXPECT_EQ(session.link(0)->state(), 0); // the second Hello detached the first link
    EXPECT_EQ(session.link(0)->bytesAvailable(), 0);
    EXPECT_EQ(session.closed.load(), 1);
}

// The frames that end a session: sent in the write of the Hello that opens it (the session is never
// handed over, and the manager deletes its link, which the leak check holds to account) or once it was
// handed over. A Ping behind them proves they have all been handled: what comes back before its Pong is
// all the tablet gets. Whatever ended the session, the cable stays up for the next Hello.
TEST(UsbSessionManager, FramesThatEndASession)
{
    const char *desync = "[usb] warning: USB frame stream desynchronised; dropping session\n";
    const char *sessionError = "[usb] warning: client reported a session error\n";
    const char *normal = "[usb] client said goodbye: normal\n";
    Bytes tooLong = frame(2, {});
    tooLong[8] = 1;
    tooLong[10] = 0x80; // 0x800001, one byte over the largest payload
    const struct {
        const char *what;
        bool withHello; // in the Hello's own write
        Bytes sent;
        std::vector<Bytes> answers; // after the HelloAck of the first Hello
        const char *line;           // printed as the session ends; nullptr when nothing is asked for
        size_t handedOver;          // links handed over in all
        int closed;                 // of them, those whose session ended
    } cases[] = {
        {"a malformed frame with the Hello", true, frame(2, {1}, 0, 1), {frame(4, {4})}, desync, 0, 0},
        {"a Goodbye with the Hello", true, frame(4, {}), {}, normal, 0, 0},
        {"a session error with the Hello", true, frame(0xFF, {}), {}, sessionError, 0, 0},
        {"two more Hellos with the first", true, hello() + hello(), {helloAck, helloAck}, nullptr, 1, 0},
        {"a Goodbye", false, frame(4, {}), {}, normal, 1, 1},
        {"a Goodbye for an unknown reason", false, frame(4, {9}), {}, "[usb] client said goodbye: unknown\n", 1, 1},
        {"a Goodbye for a time-out", false, frame(4, {2}), {}, "[usb] client said goodbye: timeout\n", 1, 1},
        {"a session error", false, frame(0xFF, {}), {}, sessionError, 1, 1},
        {"reserved bytes set", false, frame(2, {1}, 0, 1), {frame(4, {4})}, desync, 1, 1},
        {"a payload over the limit", false, tooLong, {frame(4, {4})}, desync, 1, 1},
        {"another Hello", false, hello(), {helloAck}, "[usb] session started\n", 2, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SessionRig session;
        if (c.withHello)
            ASSERT_TRUE(session.start());
        else
            ASSERT_TRUE(session.open());
        std::vector<Bytes> expected = c.answers;
        if (c.withHello)
            expected.insert(expected.begin(), helloAck);
        std::vector<Bytes> got;
        Printed printed = capturePrinted([&] {
            session.send(c.withHello ? hello() + c.sent : c.sent);
            while (got.size() < expected.size())
                got.push_back(session.next());
            session.send(frame(3, Bytes(8, 5)));
            got.push_back(session.next());
        });
        expected.push_back(frame(0x83, Bytes(8, 5)));
        EXPECT_EQ(got, expected);
        if (c.line) {
            EXPECT_NE(printed.out.find(c.line), std::string::npos) << printed.out;
        }
        EXPECT_EQ(session.linkCount(), c.handedOver);
        EXPECT_EQ(session.closed.load(), c.closed);
        EXPECT_EQ(session.manager->sessionOpen(), c.handedOver > size_t(c.closed));
        if (c.closed > 0 && session.link(0)) {
            EXPECT_EQ(session.link(0)->state(), 0);
        }
        session.send(hello());
        EXPECT_EQ(session.next(), helloAck);
        EXPECT_TRUE(waitUntil([&] { return session.linkCount() == c.handedOver + 1; }));
        EXPECT_TRUE(session.manager->sessionOpen());
    }
}

TEST(UsbSessionManager, TheLargestPayloadPassesAndADesyncArmsTheStreamCheckAgain)
{
    SessionRig session;
    ASSERT_TRUE(session.open());
    const Bytes largest(0x800000, 'x');
    session.send(frame(2, largest));
    EXPECT_EQ(session.received(0, largest.size()).size(), int(largest.size()));
    Bytes tooLong = frame(2, {});
    tooLong[8] = 1;
    tooLong[10] = 0x80; // 0x800001
    session.send(tooLong);
    EXPECT_EQ(session.next(), frame(4, {4}));
    // The Goodbye leaves before the session is dropped.
    EXPECT_TRUE(waitUntil([&] { return session.link(0)->state() == 0; }));
    // The stream check is armed again: junk is ignored. A frame read together with it goes with it, so
    // Pings go until one is answered (a late Pong is skipped below); then a new Hello opens a session.
    session.send({'j', 'u', 'n', 'k'});
    const Bytes pong = frame(0x83, Bytes(8, 7));
    ASSERT_TRUE(waitUntil([&] {
        session.send(frame(3, Bytes(8, 7)));
        return session.next(1000) == pong;
    }));
    session.send(hello());
    Bytes got;
    while ((got = session.next()) == pong) {}
    EXPECT_EQ(got, helloAck);
    ASSERT_TRUE(waitUntil([&] { return session.linkCount() == 2; }));
    EXPECT_TRUE(session.manager->sessionOpen());
}

// A Ping is answered with its first eight bytes, session or not; one too short for them is ignored, as
// the Pong of the Ping behind it, which comes first, proves.
TEST(UsbSessionManager, PingsAreAnsweredSessionOrNot)
{
    SessionRig session;
    ASSERT_TRUE(session.start());
    const Bytes token = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    session.send(frame(3, token));
    EXPECT_EQ(session.next(), frame(0x83, Bytes(token.begin(), token.begin() + 8)));
    session.send(frame(3, {1, 2, 3}) + frame(3, Bytes(8, 4)));
    EXPECT_EQ(session.next(), frame(0x83, Bytes(8, 4)));
    session.send(hello());
    EXPECT_EQ(session.next(), helloAck);
    session.send(frame(3, {1, 2, 3}) + frame(3, Bytes(8, 6)));
    EXPECT_EQ(session.next(), frame(0x83, Bytes(8, 6)));
}

TEST(UsbSessionManager, StopSaysGoodbyeAndDataNeedsASession)
{
    SessionRig session;
    ASSERT_TRUE(session.start());
    const uint8_t byte = 1;
    EXPECT_EQ(session.manager->sendData(&byte, 1), -1);
    session.send(hello());
    EXPECT_EQ(session.next(), helloAck);
    ASSERT_TRUE(waitUntil([&] { return session.linkCount() == 1; }));
    EXPECT_EQ(session.manager->sendData(&byte, 0), 0);
    EXPECT_EQ(session.manager->sendData(&byte, 1), 1);
    EXPECT_EQ(session.next(), frame(2, {1}));
    session.manager->stop();
    EXPECT_EQ(session.next(), frame(4, {1}));
    EXPECT_EQ(session.closed.load(), 1);
}

// A refused submission inside a control frame's write fails the pipe on the writing thread, whose
// closed callback takes the manager's mutex: the frames are written with it released, so the step that
// writes one returns (the ceiling only catches a hang) and the session ends.
TEST(UsbSessionManager, RefusedControlFramesEndTheSessionWithoutHanging)
{
    const auto refuseOnce = [](SessionRig &session) {
        winshim::simUsbRefuseSubmissions(session.rig.location(), 0x01, LIBUSB_ERROR_IO);
    };
    {
        SCOPED_TRACE("the HelloAck: its session ends before it could be handed over");
        SessionRig session;
        ASSERT_TRUE(session.start());
        refuseOnce(session);
        session.send(hello());
        EXPECT_TRUE(waitUntil([&] { return session.pipeClosed.load() == 1; }));
        EXPECT_FALSE(session.manager->sessionOpen());
        EXPECT_EQ(session.linkCount(), 0u);
    }
    const struct {
        const char *what;
        uint32_t caps;
        void (*write)(SessionRig &); // the step that writes the frame
    } cases[] = {
        {"the Pong", 0, [](SessionRig &s) { s.send(frame(3, Bytes(8, 1))); }},
        {"the keepalive Ping", usbKeepaliveCapability, [](SessionRig &s) { s.manager->tick(); }},
        {"the Goodbye at stop", 0, [](SessionRig &s) { s.manager->stop(); }},
    };
    // No wait between Pings: the first tick pings a client that asked for keepalive.
    UsbSessionManager::Intervals pingAtOnce;
    pingAtOnce.pingPeriodNs = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SessionRig session("{}", 4, pingAtOnce);
        ASSERT_TRUE(session.open(c.caps));
        refuseOnce(session);
        auto written = std::async(std::launch::async, [&] { c.write(session); });
        ASSERT_EQ(written.wait_for(kWaitCeiling), std::future_status::ready);
        EXPECT_TRUE(waitUntil([&] { return session.pipeClosed.load() == 1; }));
        EXPECT_EQ(session.link(0)->state(), 0);
    }
}

// The Pong is written on the event thread, which alone makes room in the queue: it must not wait.
TEST(UsbSessionManager, PingWithAFullQueueDoesNotStallTheEventThread)
{
    SessionRig session;
    ASSERT_TRUE(session.open());
    winshim::simUsbHoldCompletions(session.rig.location(), 0x01, true);
    const Bytes block(102400, 'd');
    while (session.manager->queuedBytes() < session.manager->maxQueue())
        ASSERT_EQ(session.manager->sendData(block.data(), int64_t(block.size())), int64_t(block.size()));
    session.send(frame(3, {8, 7, 6, 5, 4, 3, 2, 1}) + frame(2, {'o', 'k'}));
    EXPECT_EQ(session.received(0, 2), QByteArray("ok"));
    const size_t queued = session.manager->queuedBytes();
    winshim::simUsbHoldCompletions(session.rig.location(), 0x01, false);
    // Everything queued drains in order; the Pong comes after the Data queued before it.
    size_t dataBytes = 0;
    Bytes got;
    while (!(got = session.next()).empty() && got[4] == 2)
        dataBytes += got.size() - 12;
    EXPECT_GE(dataBytes + 8 * 65536, queued);
    EXPECT_EQ(got, frame(0x83, {8, 7, 6, 5, 4, 3, 2, 1}));
}

// A Data frame that waits for room while its session ends stays unsent: what ended the session is the
// last the tablet gets of it, whichever way it ends. The tablet reads all along, so that no transfer
// times out while the queue is full, until the cable closes behind everything queued; a frame whose
// rest is held back with the queue may take as long as the test does to come.
TEST(UsbSessionManager, NoDataOfASessionFollowsItsEnd)
{
    const struct {
        const char *what;
        void (*end)(SessionRig &);
        Bytes last;
    } cases[] = {
        {"stop", [](SessionRig &s) { s.manager->stop(); }, frame(4, {1})},
        {"the server closing the link", [](SessionRig &s) { s.link(0)->close(); }, frame(4, {0})},
        {"a malformed frame", [](SessionRig &s) { s.send(frame(2, {1}, 0, 1)); }, frame(4, {4})},
        {"another Hello", [](SessionRig &s) { s.send(hello()); }, helloAck},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SessionRig session;
        const auto watched = std::make_shared<WatchedPipe>(session.pipe);
        session.manage(watched);
        ASSERT_TRUE(session.open());
        // The HelloAck's send is back before the sends are held: finishing late, it would pass on
        // queued bytes and so make room for the writer below in the old session.
        ASSERT_TRUE(session.pipe->waitForDrain(kWaitCeilingMs));
        std::vector<Bytes> frames;
        auto tablet = std::async(std::launch::async, [&] {
            for (Bytes got; !(got = session.next()).empty();)
                frames.push_back(got);
        });
        winshim::simUsbHoldCompletions(session.rig.location(), 0x01, true);
        const Bytes block(102400, 'd');
        const auto send = [&] { return session.manager->sendData(block.data(), int64_t(block.size())); };
        while (session.manager->queuedBytes() < session.manager->maxQueue() && send() > 0) {
        }
        EXPECT_GE(session.manager->queuedBytes(), session.manager->maxQueue());

        const int waits = watched->roomWaits.load();
        auto writer = std::async(std::launch::async, send);
        EXPECT_TRUE(waitUntil([&] { return watched->roomWaits.load() > waits; }));
        const int endings = watched->endings.load();
        auto ending = std::async(std::launch::async, [&] { c.end(session); });
        EXPECT_TRUE(waitUntil([&] { return watched->endings.load() > endings; }));
        winshim::simUsbHoldCompletions(session.rig.location(), 0x01, false);
        EXPECT_EQ(writer.get(), -1);
        ending.get();

        EXPECT_TRUE(session.pipe->waitForDrain(kWaitCeilingMs));
        session.pipe->close();
        tablet.get();
        auto tail = frames.begin();
        while (tail != frames.end() && (*tail)[4] == 2)
            ++tail;
        EXPECT_EQ(std::vector<Bytes>(tail, frames.end()), std::vector<Bytes>{c.last});
    }
}

TEST(UsbLink, EdgeCases)
{
    SessionRig session;
    ASSERT_TRUE(session.open());
    UsbLink *link = session.link(0);
    EXPECT_EQ(link->peerName(), "USB");
    EXPECT_FALSE(link->isNetworkLink());
    EXPECT_EQ(link->byteOrder(), 1);

    // Written little-endian, read big-endian, until setByteOrder.
    link->buffer()->writeU16(0x0102);
    link->flush();
    EXPECT_EQ(session.next(), frame(2, {0x02, 0x01}));
    session.send(frame(2, {0x01, 0x02, 0x01, 0x02}));
    ASSERT_TRUE(waitUntil([&] { return link->bytesAvailable() == 4; }));
    uint16_t value = 0;
    link->stream()->readU16(value);
    EXPECT_EQ(value, 0x0102);
    link->setByteOrder(1);
    link->stream()->readU16(value);
    EXPECT_EQ(value, 0x0201);
    link->setByteOrder(0);
    link->buffer()->writeU16(0x0102);
    link->flush();
    EXPECT_EQ(session.next(), frame(2, {0x01, 0x02}));

    // readU32 with two bytes queued takes them and zeros.
    session.send(frame(2, {0xAA, 0xBB}));
    ASSERT_TRUE(waitUntil([&] { return link->bytesAvailable() == 2; }));
    uint32_t word = 1;
    link->stream()->readU32(word);
    EXPECT_EQ(word, 0xAABB0000u);
    EXPECT_EQ(link->bytesAvailable(), 0);

    session.send(frame(2, Bytes(600, 'z')));
    ASSERT_TRUE(waitUntil([&] { return link->bytesAvailable() == 600; }));
    char peeked[4];
    EXPECT_EQ(link->peek(peeked, 4), 4);
    EXPECT_EQ(link->bytesAvailable(), 600);
    EXPECT_EQ(link->stream()->skip(1000), 600);

    // Waits: queued bytes answer at once, an idle open link waits out its time.
    session.send(frame(2, {1}));
    ASSERT_TRUE(waitUntil([&] { return link->bytesAvailable() == 1; }));
    EXPECT_TRUE(link->waitForReadyRead(1000));
    link->readAll();
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(link->waitForReadyRead(300));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 290ms);
    EXPECT_EQ(link->stats().sendBuffer, 4194304);

    // A stopped link has nothing to wait for: it answers at once, not when a long wait runs out.
    session.send(frame(4, {}));
    ASSERT_TRUE(waitUntil([&] { return link->state() == 0; }));
    bool ready = true;
    EXPECT_TRUE(returns([&] { ready = link->waitForReadyRead(int(std::chrono::milliseconds(10min).count())); },
                        [] {}))
        << "a stopped link waited out its time";
    EXPECT_FALSE(ready);
    EXPECT_EQ(link->write("x", 1), -1);
    EXPECT_EQ(link->peerName(), "");
}

// A flush the manager refuses would leave a hole in the stream: the link stops instead.
TEST(UsbLink, RefusedFlushStopsTheLink)
{
    SessionRig session;
    ASSERT_TRUE(session.open());
    UsbLink *link = session.link(0);
    winshim::simUsbRefuseSubmissions(session.rig.location(), 0x01, LIBUSB_ERROR_IO);
    link->buffer()->writeU32(7);
    link->flush();
    EXPECT_EQ(link->state(), 0);
}

// The server ending the connection ends the session on the cable, whichever way its link goes: the
// tablet gets Goodbye Normal once, the session is over (so no Ping follows), and the cable stays up for
// the next Hello.
TEST(UsbLink, ALinkTheServerStopsEndsItsSession)
{
    const struct {
        const char *what;
        void (*stop)(SessionRig &);
    } cases[] = {
        {"close", [](SessionRig &s) { s.link(0)->close(); }},
        {"abort", [](SessionRig &s) { s.link(0)->abort(); }},
        {"delete",
         [](SessionRig &s) {
             std::lock_guard<std::mutex> hold(s.lock);
             s.links.clear();
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SessionRig session;
        ASSERT_TRUE(session.open(1));
        Printed printed = capturePrinted([&] {
            c.stop(session);
            EXPECT_EQ(session.next(), frame(4, {0}));
        });
        EXPECT_NE(printed.out.find("[usb] the server ended the session\n"), std::string::npos) << printed.out;
        EXPECT_FALSE(session.manager->sessionOpen());
        // Stopped again, the link has nothing more to say.
        if (UsbLink *link = session.link(0)) {
            link->close();
            link->abort();
        }
        const size_t links = session.linkCount();
        session.send(hello());
        EXPECT_EQ(session.next(), helloAck);
        ASSERT_TRUE(waitUntil([&] { return session.linkCount() == links + 1; }));
        EXPECT_TRUE(session.manager->sessionOpen());
    }
}

// The deleted link ends its session: the Data still coming is dropped, and the cable goes on.
TEST(UsbLink, LinkDeletedWhileDataKeepsComing)
{
    SessionRig session;
    ASSERT_TRUE(session.open());
    auto feeder = std::async(std::launch::async, [&] {
        for (int i = 0; i < 200; ++i)
            session.send(frame(2, Bytes(1000, uint8_t(i))));
    });
    std::this_thread::sleep_for(5ms);
    {
        std::lock_guard<std::mutex> hold(session.lock);
        session.links.clear();
    }
    feeder.get();
    session.send(frame(3, Bytes(8, 3)));
    EXPECT_EQ(session.next(), frame(4, {0}));
    EXPECT_EQ(session.next(), frame(0x83, Bytes(8, 3)));
}

TEST(UsbLink, ManagerDeletedWhileTheProtocolStillUsesItsLink)
{
    SessionRig session;
    ASSERT_TRUE(session.open());
    UsbLink *link = session.link(0);
    session.manager.reset();
    EXPECT_EQ(session.next(), frame(4, {1}));
    EXPECT_EQ(link->state(), 0);
    EXPECT_EQ(link->write("abc", 3), -1);
    link->buffer()->writeU32(1);
    link->flush();
    EXPECT_EQ(link->buffer()->pending(), 0);
    EXPECT_FALSE(link->buffer()->isOpen());
    EXPECT_EQ(link->stats().queued, 0);
    EXPECT_FALSE(link->waitForBytesWritten(10));
    EXPECT_TRUE(session.next(200).empty());
}

// Side by side, with short intervals standing for the real ones: the client that asked for keepalive
// is pinged once a period by the manager's own clock and, answering, stays; the silent one without
// keepalive is let go once its silence passes the limit. The test ticks as often as it likes, so the
// intervals alone decide when each thing happens.
TEST(UsbSessionManager, KeepaliveAndSilence)
{
    UsbSessionManager::Intervals intervals;
    intervals.silenceLimitNs = 3000000000;
    intervals.pingPeriodNs = 100000000;
    SessionRig pinged("{}", 4, intervals);
    ASSERT_TRUE(pinged.start());
    SessionRig silent("{}", 5, intervals);
    ASSERT_TRUE(silent.start());
    // Before either Hello, so the silence the manager counts began after it.
    const int64_t start = steadyNowNs();
    pinged.send(hello(1));
    silent.send(hello(0));
    EXPECT_EQ(pinged.next(), helloAck);
    EXPECT_EQ(silent.next(), helloAck);
    std::atomic<bool> running{true};
    std::thread ticker([&] {
        while (running.load()) {
            pinged.manager->tick();
            silent.manager->tick();
            std::this_thread::sleep_for(10ms);
        }
    });
    // Each Ping's token is the manager's clock when it sent the Ping.
    std::vector<uint64_t> tokens;
    std::atomic<size_t> pings{0};
    std::thread answering([&] {
        while (running.load()) {
            const Bytes got = pinged.next(100);
            if (got.size() != 20 || got[4] != 3)
                continue;
            tokens.push_back(readLe64(got.data() + 12));
            pinged.send(frame(0x83, Bytes(got.begin() + 12, got.end())));
            ++pings;
        }
    });
    Bytes goodbye;
    Printed printed = capturePrinted([&] { goodbye = silent.next(); });
    const int64_t ended = steadyNowNs();
    EXPECT_TRUE(waitUntil([&] { return pings.load() >= 4; }));
    running.store(false);
    ticker.join();
    answering.join();

    EXPECT_EQ(goodbye, frame(4, {2}));
    EXPECT_GE(ended - start, intervals.silenceLimitNs);
    // The whole seconds of silence when the tick saw it: 3 on time, more on a loaded machine.
    const std::string warning = "[usb] warning: no USB traffic for ";
    const size_t at = printed.out.find(warning);
    ASSERT_NE(at, std::string::npos) << printed.out;
    EXPECT_GE(std::atoi(printed.out.c_str() + at + warning.size()), 3) << printed.out;
    EXPECT_NE(printed.out.find("s; assuming the client is gone\n", at), std::string::npos) << printed.out;
    for (size_t i = 1; i < tokens.size(); ++i)
        EXPECT_GE(int64_t(tokens[i] - tokens[i - 1]), intervals.pingPeriodNs) << i;
    EXPECT_EQ(pinged.link(0)->state(), 1);
    EXPECT_EQ(pinged.closed.load(), 0);
}
