// The VYM2 session manager and the USB link over the simulated bus; the test plays the tablet.
#include "server/usb/UsbAoaPipe.h"
#include "server/usb/UsbFrame.h"
#include "server/usb/UsbLink.h"
#include "server/usb/UsbLog.h"
#include "server/usb/UsbSessionManager.h"
#include "usb/support/PipeRig.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

// A pipe on the simulated bus with a manager on it; opened links are kept here.
struct SessionRig {
    explicit SessionRig(const std::string &machine = "{}", uint8_t port = 4)
        : rig(accessoryDevice(1, {port}, "R58M"), machine)
    {
        pipe = UsbAoaPipe::create(rig.open(), rig.endpoints());
        manager = std::make_unique<UsbSessionManager>(pipe);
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
    // The next frame from the server, or an empty vector when none comes within ms.
    Bytes next(int ms = 5000)
    {
        Bytes header(12);
        if (!tabletRead(fd, header.data(), 12, ms))
            return {};
        const uint32_t n = readLe32(header.data() + 8);
        Bytes payload(n);
        if (n && !tabletRead(fd, payload.data(), n, 5000))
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
            20000ms);
        return all;
    }

    PipeRig rig;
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
        {"the keepalive Ping", usbKeepaliveCapability,
         [](SessionRig &s) {
             std::this_thread::sleep_for(5100ms); // past the period between Pings
             s.manager->tick();
         }},
        {"the Goodbye at stop", 0, [](SessionRig &s) { s.manager->stop(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SessionRig session;
        ASSERT_TRUE(session.open(c.caps));
        refuseOnce(session);
        auto written = std::async(std::launch::async, [&] { c.write(session); });
        ASSERT_EQ(written.wait_for(30s), std::future_status::ready);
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
    while (!(got = session.next(5000)).empty() && got[4] == 2)
        dataBytes += got.size() - 12;
    EXPECT_GE(dataBytes + 8 * 65536, queued);
    EXPECT_EQ(got, frame(0x83, {8, 7, 6, 5, 4, 3, 2, 1}));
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

    session.send(frame(4, {}));
    ASSERT_TRUE(waitUntil([&] { return link->state() == 0; }));
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(link->waitForReadyRead(1000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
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

// Side by side for 31 s: the client that asked for keepalive gets a Ping every 5 to 6 s and answers
// it; the silent one without keepalive is let go after 30 s of silence.
TEST(UsbSessionManager, KeepaliveAndSilenceOverOneTimedRun)
{
    SessionRig pinged("{}", 4);
    ASSERT_TRUE(pinged.start());
    SessionRig silent("{}", 5);
    ASSERT_TRUE(silent.start());
    pinged.send(hello(1));
    silent.send(hello(0));
    EXPECT_EQ(pinged.next(), helloAck);
    EXPECT_EQ(silent.next(), helloAck);
    const auto start = std::chrono::steady_clock::now();
    std::atomic<bool> running{true};
    std::thread ticker([&] {
        for (int second = 1; running.load() && second <= 33; ++second) {
            std::this_thread::sleep_until(start + std::chrono::seconds(second));
            pinged.manager->tick();
            silent.manager->tick();
        }
    });
    std::vector<double> pings;
    std::thread answering([&] {
        Bytes got;
        while ((running.load() && !(got = pinged.next(1000)).empty()) || running.load()) {
            if (got.size() == 20 && got[4] == 3) {
                pings.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
                pinged.send(frame(0x83, Bytes(got.begin() + 12, got.end())));
            }
            got.clear();
        }
    });
    Bytes goodbye;
    Printed printed = capturePrinted([&] { goodbye = silent.next(34000); });
    const double ended = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    running.store(false);
    ticker.join();
    answering.join();
    EXPECT_EQ(goodbye, frame(4, {2}));
    EXPECT_GE(ended, 30.0);
    EXPECT_LT(ended, 33.0);
    // The whole seconds of silence when the tick saw it: 30 on time, more on a loaded machine.
    bool warned = false;
    for (int seconds = 30; seconds < 33; ++seconds)
        warned = warned || printed.out.find("[usb] warning: no USB traffic for " + std::to_string(seconds) +
                                            "s; assuming the client is gone\n") != std::string::npos;
    EXPECT_TRUE(warned) << printed.out;
    ASSERT_GE(pings.size(), 4u);
    for (size_t i = 1; i < pings.size(); ++i) {
        EXPECT_GE(pings[i] - pings[i - 1], 4.9) << i;
        EXPECT_LE(pings[i] - pings[i - 1], 6.5) << i;
    }
    EXPECT_EQ(pinged.link(0)->state(), 1);
}
