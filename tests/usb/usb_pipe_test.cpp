// The accessory pipe over the simulated bus; the test plays the tablet on the bridge socket.
#include "server/usb/UsbAoaPipe.h"
#include "server/usb/UsbLib.h"
#include "server/usb/UsbLog.h"
#include "tests/support/FreshProcess.h"
#include "tests/support/Wait.h"
#include "usb/support/PipeRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Vymora;
using namespace std::chrono_literals;

namespace {

// The packet size goes to the accessory's first endpoint, the one the pipe reads from. RAW_IO read
// sizes are fitted to it.
winshim::SimUsbDevice tablet(uint16_t inPacket = 512)
{
    winshim::SimUsbDevice device = accessoryDevice(1, {4}, "R58M");
    device.configurations[0].interfaces[0].altSettings[0].endpoints[0].maxPacketSize = inPacket;
    return device;
}

// What the callbacks saw, and on which threads.
struct Seen {
    // The handlers can run on the pipe's threads while the test looks at the counts, so each
    // handler takes this lock first.
    std::mutex lock;
    int readable = 0;
    int closed = 0;
    std::vector<int> errors;
    // Gets one entry per error and one per close, none for readable. A pipe that fails once
    // therefore leaves two.
    std::vector<std::thread::id> threads;

    // The handlers keep a pointer to this object, so the pipe must be gone, or at least silent,
    // before it is destroyed. Attaching comes before start() so that no early event is missed.
    void attach(IUsbPipe &pipe)
    {
        pipe.setOnReadable([this] {
            std::lock_guard<std::mutex> hold(lock);
            ++readable;
        });
        pipe.setOnClosed([this] {
            std::lock_guard<std::mutex> hold(lock);
            ++closed;
            threads.push_back(std::this_thread::get_id());
        });
        pipe.setOnError([this](int code) {
            std::lock_guard<std::mutex> hold(lock);
            errors.push_back(code);
            threads.push_back(std::this_thread::get_id());
        });
    }
    // Tests poll this until it reaches 1 and then look at errors, which relies on the error
    // handler having run before the closed one.
    int closedCount()
    {
        std::lock_guard<std::mutex> hold(lock);
        return closed;
    }
};

// The same seed always gives the same bytes, so a test can rebuild what it expects. Each byte
// comes from bits 16 to 23 of the state, because the lowest bits of such a generator repeat after
// very few steps. Lost, doubled or swapped chunks then show up in a comparison.
std::vector<uint8_t> pattern(size_t length, uint32_t seed)
{
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = uint8_t(seed >> 16);
    }
    return bytes;
}

// Holds the simulated machine, the pipe, the recorded callbacks and the tablet's socket for one
// test. The constructor only creates the pipe; a test calls startWithTablet(), or start() when it
// needs no tablet.
struct RunningPipe {
    explicit RunningPipe(winshim::SimUsbDevice device = tablet(), const std::string &machine = "{}")
        : rig(std::move(device), machine)
    {
        pipe = UsbAoaPipe::create(rig.open(), rig.endpoints());
        seen.attach(*pipe);
    }
    // The pipe starts before the tablet connects. False means that either step failed, and fd is
    // then still negative, so the destructor has nothing to close.
    bool startWithTablet()
    {
        if (!pipe || !pipe->start())
            return false;
        fd = rig.connectTablet();
        return fd >= 0;
    }
    ~RunningPipe()
    {
        // Members are destroyed in reverse order, which would end seen before pipe. Resetting the
        // pipe first keeps its handlers from reaching a destroyed Seen.
        pipe.reset();
        if (fd >= 0)
            close(fd);
    }
    // Declared first because the constructor opens the pipe's handle through it, and so also
    // destroyed last.
    PipeRig rig;
    std::shared_ptr<UsbAoaPipe> pipe;
    Seen seen;
    int fd = -1;
};

// The support field is the simulated answer to the RAW_IO question: 1 for yes, 0 for no, negative
// for a libusb error. A null debugLine means that RAW_IO must not be mentioned in the output at
// all.
struct ReadSizeCase {
    const char *what;
    uint16_t packet;
    int support;
    int setResult;
    int maximum;
    size_t readSize;
    int rawIoCalls;
    const char *debugLine;
};

} // namespace

TEST(UsbAoaPipe, ReadSizeFollowsPacketsAndRawIo)
{
    // With RAW_IO on, the device's maximum is rounded down to whole packets: 40000 / 512 gives 78
    // packets, 78 * 512 = 39936. A maximum of 100 is less than one packet and is raised to 512,
    // and 0 stands for no limit. In the other cases, a refusal included, the size stays 65536.
    const ReadSizeCase cases[] = {
        {"packet 0", 0, 0, 0, 0, 65536, 0, nullptr},
        {"packet 64", 64, 0, 0, 0, 65536, 0, nullptr},
        {"packet 512", 512, 0, 0, 0, 65536, 0, nullptr},
        {"packet 1024", 1024, 0, 0, 0, 65536, 0, nullptr},
        {"supported, 40000", 512, 1, 0, 40000, 39936, 1, "[usb] debug: RAW_IO on endpoint 0x81, transfer size 39936"},
        {"supported, 100", 512, 1, 0, 100, 512, 1, "[usb] debug: RAW_IO on endpoint 0x81, transfer size 512"},
        {"supported, no limit", 512, 1, 0, 0, 65536, 1, "[usb] debug: RAW_IO on endpoint 0x81, transfer size 65536"},
        {"refused", 512, 1, LIBUSB_ERROR_NOT_SUPPORTED, 40000, 65536, 1,
         "[usb] debug: RAW_IO refused: LIBUSB_ERROR_NOT_SUPPORTED"},
        {"answer 0 never asks", 512, 0, 0, 40000, 65536, 0, nullptr},
        {"answer error never asks", 512, LIBUSB_ERROR_IO, 0, 40000, 65536, 0, nullptr},
    };
    // The RAW_IO lines are debug output, which needs level 2.
    UsbLog::setLevel(2);
    for (const ReadSizeCase &c : cases) {
        winshim::SimUsbDevice device = tablet(c.packet);
        device.rawIoSupport = c.support;
        device.rawIoSetResult = c.setResult;
        device.rawIoMaxSize = c.maximum;
        RunningPipe running(device);
        ASSERT_TRUE(running.pipe) << c.what;
        const Printed printed = capturePrinted([&] { EXPECT_TRUE(running.pipe->start()) << c.what; });
        EXPECT_EQ(running.pipe->readSize(), c.readSize) << c.what;
        // Counts the attempts to switch RAW_IO on. A refused attempt counts too, while an endpoint
        // that answers 0 or an error is left alone.
        EXPECT_EQ(winshim::simUsbRawIoCalls(running.rig.location()), c.rawIoCalls) << c.what;
        if (c.debugLine)
            EXPECT_NE(printed.out.find(c.debugLine), std::string::npos) << c.what << "\n" << printed.out;
        else
            EXPECT_EQ(printed.out.find("RAW_IO"), std::string::npos) << c.what;
        EXPECT_NE(printed.out.find("[usb] pipe up: in=0x81 out=0x01 queued=8 size=" + std::to_string(c.readSize)),
                  std::string::npos)
            << c.what;
    }
    UsbLog::setLevel(1);
}

// libusb's functions are looked up once per process, by the first pipe: this case must be that pipe.
TEST(UsbAoaPipe, MissingRawIoIsNeverAsked)
{
    SKIP_UNDER_EMULATION("the case runs in a fresh copy of the test program");
    inFreshProcess([] {
        winshim::SimUsbDevice device = tablet(512);
        // The device would accept RAW_IO and its maximum would give 39936, so a read size of 65536
        // can only come from the missing function.
        device.rawIoSupport = 1;
        device.rawIoMaxSize = 40000;
        RunningPipe running(device, R"({"faults": {"libusb_endpoint_supports_raw_io": {"missing": true}}})");
        ASSERT_TRUE(running.pipe->start());
        EXPECT_EQ(usbLib()->libusb_endpoint_supports_raw_io, nullptr);
        EXPECT_EQ(running.pipe->readSize(), 65536u);
        EXPECT_EQ(winshim::simUsbRawIoCalls(running.rig.location()), 0);
    });
}

TEST(UsbAoaPipe, CreateStartAndDrainEdges)
{
    PipeRig rig(tablet());
    UsbPipeEndpoints noOut = rig.endpoints();
    noOut.outEndpoint = 0;
    // The rig's address is no libusb handle; it only makes the argument non-null. The refusal has
    // to come from the zero OUT endpoint, before the handle is used.
    EXPECT_FALSE(UsbAoaPipe::create(reinterpret_cast<libusb_device_handle *>(&rig), noOut));
    EXPECT_FALSE(UsbAoaPipe::create(nullptr, rig.endpoints()));
    std::shared_ptr<UsbAoaPipe> pipe = UsbAoaPipe::create(rig.open(), rig.endpoints());
    ASSERT_TRUE(pipe);
    EXPECT_EQ(pipe->maxQueue(), 4194304u);
    // A pipe that was never started is neither open nor ended. hasEnded() tells it apart from one
    // that ran and failed, which is not open either.
    EXPECT_FALSE(pipe->isOpen());
    EXPECT_FALSE(pipe->hasEnded());
    EXPECT_EQ(pipe->write(reinterpret_cast<const uint8_t *>("x"), 1), -1);
    ASSERT_TRUE(pipe->start());
    // Starting a running pipe again succeeds and changes nothing.
    ASSERT_TRUE(pipe->start());
    EXPECT_TRUE(pipe->isOpen());
    EXPECT_FALSE(pipe->hasEnded());
    // On an open pipe a null buffer counts as nothing to do and gives 0, whereas -1 means the pipe
    // cannot take the write.
    EXPECT_EQ(pipe->write(nullptr, 5), 0);
    uint8_t byte = 0;
    // With nothing received, read() returns 0 at once and does not wait.
    EXPECT_EQ(pipe->read(&byte, 1), 0);
    EXPECT_EQ(pipe->read(nullptr, 1), 0);

    // Nothing reads the tablet end and the sends are held: bytes stay queued.
    winshim::simUsbHoldCompletions(rig.location(), 0x01, true);
    const std::vector<uint8_t> bytes = pattern(1 << 20, 1);
    ASSERT_EQ(pipe->write(bytes.data(), bytes.size()), int64_t(bytes.size()));
    // Eight sends of 65536 bytes are in flight and no longer count as queued: 1048576 - 524288
    // leaves 524288.
    EXPECT_EQ(pipe->queuedBytes(), bytes.size() - 8 * 65536);
    // The sends are held for good: a drain that did not answer at once would never answer.
    bool drained = true;
    // The second callable unplugs the device, which is the way out for a drain that hangs.
    EXPECT_TRUE(returns([&] { drained = pipe->waitForDrain(0); }, [&] { winshim::simUsbUnplug(rig.location()); }));
    EXPECT_FALSE(drained);
    winshim::simUsbUnplug(rig.location());
    ASSERT_TRUE(waitUntil([&] { return !pipe->isOpen(); }));
    // Started and failed: ended for good.
    EXPECT_TRUE(pipe->hasEnded());
    // True here means that nothing is left to wait for, not that the bytes reached the tablet: the
    // failure ended the wait.
    EXPECT_TRUE(pipe->waitForDrain(0));
    EXPECT_FALSE(pipe->start());
    // Lets the held sends complete before close(), which waits for transfers still in flight.
    winshim::simUsbHoldCompletions(rig.location(), 0x01, false);
    pipe->close();
    EXPECT_FALSE(pipe->start());
}

// A second open of the claimed accessory is refused, as on Windows, and leaves the pipe and the
// tablet's bridge as they were: bytes still pass both ways, and a tablet still finds the bridge.
TEST(UsbAoaPipe, ASecondOpenOfTheClaimedAccessoryIsRefused)
{
    RunningPipe running;
    ASSERT_TRUE(running.startWithTablet());
    // The running pipe still holds the claimed interface, so opening it again has to give null.
    EXPECT_EQ(running.rig.open(), nullptr);
    const uint8_t out[] = {1, 2, 3};
    ASSERT_EQ(running.pipe->write(out, sizeof out), 3);
    uint8_t got[3] = {};
    ASSERT_TRUE(tabletRead(running.fd, got, sizeof got, kWaitCeilingMs));
    EXPECT_EQ(std::vector<uint8_t>(got, got + 3), std::vector<uint8_t>(out, out + 3));
    ASSERT_TRUE(tabletWrite(running.fd, "back", 4));
    EXPECT_TRUE(waitUntil([&] { return running.pipe->available() == 4; }));
    // A further connection shows that the bridge is still listening. RunningPipe closes only its
    // own fd, so this one is closed here.
    const int again = running.rig.connectTablet();
    EXPECT_GE(again, 0);
    if (again >= 0)
        close(again);
}

TEST(UsbAoaPipe, SixteenMebibytesArriveIntactAndInOrder)
{
    RunningPipe running;
    ASSERT_TRUE(running.startWithTablet());
    // Four times the 4 MiB queue limit, so the writer has to wait for room along the way and the
    // transfer slots are reused many times.
    const std::vector<uint8_t> bytes = pattern(16 << 20, 7);
    std::vector<uint8_t> received(bytes.size());
    // The tablet must read while this thread writes; otherwise the queue would fill and a write
    // would be dropped.
    auto reader = std::async(std::launch::async,
                             [&] { return tabletRead(running.fd, received.data(), received.size(), kWaitCeilingMs); });
    size_t offset = 0;
    // The sizes run 1, 4, 13, 40, 121 and so on, up to 200003 at most. Writes therefore start and
    // end at odd places within the 65536-byte transfers, and some span several of them.
    for (size_t step = 1; offset < bytes.size(); step = step * 3 % 200003 + 1) {
        const size_t n = std::min(step, bytes.size() - offset);
        ASSERT_EQ(running.pipe->write(bytes.data() + offset, n), int64_t(n));
        offset += n;
    }
    ASSERT_TRUE(reader.get());
    EXPECT_TRUE(received == bytes);
    // The tablet can have the last byte before the pipe has handled the completion of that send,
    // so the drain gets a moment.
    EXPECT_TRUE(running.pipe->waitForDrain(1000));
    EXPECT_EQ(running.seen.closedCount(), 0);
}

TEST(UsbAoaPipe, TabletBytesArriveInOrderThroughRead)
{
    RunningPipe running;
    ASSERT_TRUE(running.startWithTablet());
    const std::vector<uint8_t> bytes = pattern(3 << 20, 9);
    // The tablet writes on its own thread because it may have to wait until this thread has read
    // some of the 3 MiB.
    auto writer = std::async(std::launch::async, [&] { return tabletWrite(running.fd, bytes.data(), bytes.size()); });
    std::vector<uint8_t> received;
    ASSERT_TRUE(waitUntil(
        [&] {
            // Larger than one 65536-byte transfer, so a single read may take bytes from more than
            // one. A read that finds nothing returns 0 and appends nothing.
            uint8_t chunk[70000];
            const int64_t n = running.pipe->read(chunk, sizeof chunk);
            received.insert(received.end(), chunk, chunk + n);
            return received.size() >= bytes.size();
        },
        kWaitCeiling));
    ASSERT_TRUE(writer.get());
    EXPECT_TRUE(received == bytes);
    EXPECT_GT(running.seen.readable, 0);
}

// A write is taken whole even past the limit; the next one waits for the queue to fall below it.
TEST(UsbAoaPipe, WriterWaitsForRoomBelowTheLimit)
{
    RunningPipe running;
    ASSERT_TRUE(running.startWithTablet());
    winshim::simUsbHoldCompletions(running.rig.location(), 0x01, true);
    // 6 MiB minus the 512 KiB taken by the eight held sends leaves 5.5 MiB queued, above the 4 MiB
    // limit. The write is still accepted because the queue was empty when it came.
    const std::vector<uint8_t> big = pattern(6 << 20, 3);
    ASSERT_EQ(running.pipe->write(big.data(), big.size()), int64_t(big.size()));
    EXPECT_GT(running.pipe->queuedBytes(), running.pipe->maxQueue());
    const std::vector<uint8_t> next = pattern(1000, 4);
    auto second = std::async(std::launch::async, [&] { return running.pipe->write(next.data(), next.size()); });
    // Still waiting after 300 ms shows that the writer is blocked. The time has to stay well under
    // the five seconds after which a blocked write is dropped.
    EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout);
    std::vector<uint8_t> received(big.size() + next.size());
    // The reader is running before the sends are released, so the queue can fall below the limit
    // and let the second write in.
    auto reader = std::async(std::launch::async,
                             [&] { return tabletRead(running.fd, received.data(), received.size(), kWaitCeilingMs); });
    winshim::simUsbHoldCompletions(running.rig.location(), 0x01, false);
    EXPECT_EQ(second.get(), 1000);
    ASSERT_TRUE(reader.get());
    EXPECT_TRUE(std::equal(big.begin(), big.end(), received.begin()));
    EXPECT_TRUE(std::equal(next.begin(), next.end(), received.begin() + ptrdiff_t(big.size())));
}

// What is written after dropUnsent goes out right after the write a transfer had begun to take, which
// stays whole; the writes queued behind it are gone. The tablet reads whole writes up to the last.
TEST(UsbAoaPipe, DroppingUnsentWritesKeepsTheOneUnderWayWhole)
{
    const struct {
        const char *what;
        size_t size;  // of each write before the drop
        size_t count; // of such writes; the transfers take 512 KiB of them at once
        size_t kept;  // bytes that still reach the tablet
    } cases[] = {
        {"a write partly taken", 2 << 20, 1, 2 << 20},
        {"writes taken whole", 64 << 10, 8, 512 << 10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RunningPipe running;
        ASSERT_TRUE(running.startWithTablet());
        // Held from the start, the eight sends stay occupied, so it is certain which bytes a
        // transfer has taken when the drop comes.
        winshim::simUsbHoldCompletions(running.rig.location(), 0x01, true);
        const std::vector<uint8_t> bytes = pattern(c.size * c.count, 11);
        for (size_t i = 0; i < c.count; ++i)
            ASSERT_EQ(running.pipe->write(bytes.data() + i * c.size, c.size), int64_t(c.size));
        // Three writes of 1000 bytes that no transfer can take yet. They are what the drop has to
        // remove.
        const std::vector<uint8_t> behind = pattern(3000, 12);
        for (size_t at = 0; at < behind.size(); at += 1000)
            ASSERT_EQ(running.pipe->write(behind.data() + at, 1000), 1000);
        // Both cases drop 3000 bytes. The 2 MiB write has 512 KiB in transfers, and its remaining
        // 1.5 MiB stays queued to keep it whole. The eight writes of 64 KiB fit the eight
        // transfers exactly, so none of their bytes are left in the queue.
        EXPECT_EQ(running.pipe->dropUnsent(), c.size * c.count - c.kept + behind.size());
        const std::vector<uint8_t> last = pattern(13, 13);
        ASSERT_EQ(running.pipe->write(last.data(), last.size()), int64_t(last.size()));
        // Sized for the kept bytes and the last write only. A dropped byte that still went out
        // would land where the last write is expected and fail the comparison.
        std::vector<uint8_t> received(c.kept + last.size());
        auto reader = std::async(std::launch::async,
                                 [&] { return tabletRead(running.fd, received.data(), received.size(), 30000); });
        winshim::simUsbHoldCompletions(running.rig.location(), 0x01, false);
        ASSERT_TRUE(reader.get());
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + ptrdiff_t(c.kept), received.begin()));
        EXPECT_TRUE(std::equal(last.begin(), last.end(), received.begin() + ptrdiff_t(c.kept)));
        EXPECT_TRUE(running.pipe->waitForDrain(10000));
    }
}

TEST(UsbAoaPipe, FullQueueDropsTheWriteAfterFiveSeconds)
{
    RunningPipe running;
    ASSERT_TRUE(running.startWithTablet());
    winshim::simUsbHoldCompletions(running.rig.location(), 0x01, true);
    // 5 MiB less the 512 KiB in flight leaves 4.5 MiB queued, still above the limit, so the next
    // write has to wait even though it is only 10 bytes.
    const std::vector<uint8_t> big = pattern(5 << 20, 3);
    ASSERT_EQ(running.pipe->write(big.data(), big.size()), int64_t(big.size()));
    const auto start = std::chrono::steady_clock::now();
    int64_t result = 0;
    const Printed printed = capturePrinted([&] { result = running.pipe->write(big.data(), 10); });
    EXPECT_EQ(result, -1);
    // Slightly under five seconds, so that timer rounding cannot fail the case.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 4900ms);
    EXPECT_EQ(printed.out, "[usb] warning: USB send queue stayed full; dropping write\n");
    // Only the one write is lost. A full queue does not end the pipe, unlike a send that times
    // out.
    EXPECT_TRUE(running.pipe->isOpen());
    winshim::simUsbHoldCompletions(running.rig.location(), 0x01, false);
}

TEST(UsbAoaPipe, TabletThatStopsReadingFailsThePipeWhenSendsTimeOut)
{
    RunningPipe running;
    ASSERT_TRUE(running.startWithTablet());
    // 2 MiB stays below the queue limit, so the write itself succeeds. The failure comes later,
    // when a send that the tablet never reads runs out of time.
    const std::vector<uint8_t> bytes = pattern(2 << 20, 5);
    ASSERT_EQ(running.pipe->write(bytes.data(), bytes.size()), int64_t(bytes.size()));
    ASSERT_TRUE(waitUntil([&] { return running.seen.closedCount() == 1; }));
    // Held to the end of the test, across the write below too. That write must not call a handler,
    // as the handler would wait for this same lock forever.
    std::lock_guard<std::mutex> hold(running.seen.lock);
    EXPECT_EQ(running.seen.errors, std::vector<int>{LIBUSB_ERROR_TIMEOUT});
    EXPECT_EQ(running.pipe->write(bytes.data(), 1), -1);
}

TEST(UsbAoaPipe, ReadTimedOutWithDataIsDeliveredAndResubmitted)
{
    RunningPipe running;
    ASSERT_TRUE(running.startWithTablet());
    // The read that brings the first bytes reports a timeout although it carries data. Those 100
    // bytes must be kept, and the timeout must not count as a failure.
    winshim::simUsbForceStatus(running.rig.location(), 0x81, LIBUSB_TRANSFER_TIMED_OUT);
    const std::vector<uint8_t> first = pattern(100, 1);
    ASSERT_TRUE(tabletWrite(running.fd, first.data(), first.size()));
    ASSERT_TRUE(waitUntil([&] { return running.pipe->available() == 100; }));
    // These 50 bytes show that reading goes on after the timeout and that new bytes are added
    // behind the first 100.
    const std::vector<uint8_t> second = pattern(50, 2);
    ASSERT_TRUE(tabletWrite(running.fd, second.data(), second.size()));
    ASSERT_TRUE(waitUntil([&] { return running.pipe->available() == 150; }));
    std::vector<uint8_t> received(150);
    EXPECT_EQ(running.pipe->read(received.data(), 1000), 150);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), received.begin()));
    EXPECT_EQ(running.seen.closedCount(), 0);
    EXPECT_TRUE(running.seen.errors.empty());
    EXPECT_TRUE(running.pipe->isOpen());
}

TEST(UsbAoaPipe, UnplugClosesOnceWithoutError)
{
    RunningPipe running;
    ASSERT_TRUE(running.startWithTablet());
    const Printed printed = capturePrinted([&] {
        winshim::simUsbUnplug(running.rig.location());
        ASSERT_TRUE(waitUntil([&] { return running.seen.closedCount() == 1; }));
        // Leaves time for a second close call or another line of output, which the exact checks
        // below would catch.
        std::this_thread::sleep_for(100ms);
    });
    EXPECT_EQ(printed.out, "[usb] device went away\n");
    EXPECT_EQ(running.seen.closedCount(), 1);
    // An unplug is reported through the closed handler alone; the error handler is for failures
    // that carry a libusb code.
    EXPECT_TRUE(running.seen.errors.empty());
    EXPECT_EQ(running.pipe->write(reinterpret_cast<const uint8_t *>("x"), 1), -1);
}

// Sends that finish while close() waits for them: the last one to finish lets close() free every
// slot. Run under the sanitizers, this catches a finished send that touches its slot after it
// stopped counting as in flight. The sends are held finished until close() has cancelled the reads.
TEST(UsbAoaPipe, SendsFinishingDuringCloseTouchNoFreedSlot)
{
    // One full transfer for each of the eight send slots, so all of them are in flight when
    // close() runs.
    const std::vector<uint8_t> bytes = pattern(8 * 65536, 9);
    // Whether the last completion meets close() at the critical moment depends on thread timing,
    // so the race is tried 24 times.
    for (int round = 0; round < 24; ++round) {
        RunningPipe running;
        ASSERT_TRUE(running.startWithTablet());
        winshim::simUsbHoldCompletions(running.rig.location(), 0x01, true);
        ASSERT_EQ(running.pipe->write(bytes.data(), bytes.size()), int64_t(bytes.size()));
        std::vector<uint8_t> received(bytes.size());
        // The hold keeps back only the completions, not the data. Once the tablet has everything,
        // all sends are done but still count as in flight.
        ASSERT_TRUE(tabletRead(running.fd, received.data(), received.size(), kWaitCeilingMs));
        std::thread closer([&] { running.pipe->close(); });
        // Time for close() to get as far as waiting for the sends; releasing them earlier would
        // let them finish before it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        winshim::simUsbHoldCompletions(running.rig.location(), 0x01, false);
        closer.join();
        EXPECT_FALSE(running.pipe->isOpen()) << round;
    }
}

TEST(UsbAoaPipe, ShortWriteFailsThePipe)
{
    RunningPipe running;
    ASSERT_TRUE(running.startWithTablet());
    winshim::simUsbShortWrite(running.rig.location(), 0x01, 1000);
    const std::vector<uint8_t> bytes = pattern(65536, 8);
    std::vector<uint8_t> received(1000);
    Printed printed = capturePrinted([&] {
        // The write reports all 65536 bytes because it only hands them to the pipe. The short send
        // comes to light afterwards, on completion.
        ASSERT_EQ(running.pipe->write(bytes.data(), bytes.size()), 65536);
        ASSERT_TRUE(tabletRead(running.fd, received.data(), received.size(), kWaitCeilingMs));
        ASSERT_TRUE(waitUntil([&] { return running.seen.closedCount() == 1; }));
    });
    EXPECT_NE(printed.out.find("[usb] warning: short USB write: 1000 of 65536\n"), std::string::npos) << printed.out;
    EXPECT_NE(printed.out.find("[usb] warning: pipe failed: LIBUSB_ERROR_IO\n"), std::string::npos) << printed.out;
    // The 64536 bytes that were not sent would leave a gap in the stream, so a short send ends the
    // pipe as an I/O error.
    EXPECT_EQ(running.seen.errors, std::vector<int>{LIBUSB_ERROR_IO});
    EXPECT_EQ(running.pipe->write(bytes.data(), 1), -1);
}

// The chunk of a refused submission is lost, so the write that queued it cannot report success.
TEST(UsbAoaPipe, RefusedSubmissionInsideWriteFailsOnTheWritersThread)
{
    RunningPipe running;
    ASSERT_TRUE(running.startWithTablet());
    winshim::simUsbRefuseSubmissions(running.rig.location(), 0x01, LIBUSB_ERROR_IO);
    const std::vector<uint8_t> bytes = pattern(1000, 8);
    EXPECT_EQ(running.pipe->write(bytes.data(), bytes.size()), -1);
    // No wait is needed: the handlers have already run inside write(). A caller must therefore not
    // hold a lock that its own handlers take.
    EXPECT_EQ(running.seen.closedCount(), 1);
    EXPECT_EQ(running.seen.errors, std::vector<int>{LIBUSB_ERROR_IO});
    // Two entries, one for the error and one for the close, both from the thread that called
    // write().
    EXPECT_EQ(running.seen.threads, (std::vector<std::thread::id>(2, std::this_thread::get_id())));
    EXPECT_EQ(running.pipe->write(bytes.data(), bytes.size()), -1);
}

// A read that fails at once again and again is given up after 50 in a row; fewer do not end the pipe.
TEST(UsbAoaPipe, RecurringReadFailuresEndThePipe)
{
    // 49 and 50 sit on either side of the limit, and 60 shows that going past it still gives a
    // single error. Stall, error and overflow all reach the error handler as LIBUSB_ERROR_IO.
    const struct {
        int status;
        int times;
        bool fails;
    } cases[] = {
        {LIBUSB_TRANSFER_STALL, 49, false},
        {LIBUSB_TRANSFER_STALL, 50, true},
        {LIBUSB_TRANSFER_ERROR, 50, true},
        {LIBUSB_TRANSFER_OVERFLOW, 60, true},
    };
    for (const auto &c : cases) {
        RunningPipe running;
        ASSERT_TRUE(running.startWithTablet());
        winshim::simUsbForceStatus(running.rig.location(), 0x81, c.status, c.times);
        if (c.fails) {
            ASSERT_TRUE(waitUntil([&] { return running.seen.closedCount() == 1; })) << c.status << " " << c.times;
            EXPECT_EQ(running.seen.errors, std::vector<int>{LIBUSB_ERROR_IO});
            continue;
        }
        // Nothing signals that the pipe survived, so a fixed pause lets the 49 failures pass.
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(running.pipe->isOpen());
        const std::vector<uint8_t> bytes = pattern(10, 1);
        ASSERT_TRUE(tabletWrite(running.fd, bytes.data(), bytes.size()));
        // Being open is not enough: these bytes arrive only if the failed reads were submitted
        // again.
        EXPECT_TRUE(waitUntil([&] { return running.pipe->available() == 10; }));
    }
}

// Cancelled transfers that never complete: close gives up on them, and when they complete after all,
// after the pipe is gone, they find their state and device still there (the sanitizer watches).
TEST(UsbAoaPipe, LateCompletionsAfterCloseGaveUpTouchNoFreedMemory)
{
    RunningPipe running;
    ASSERT_TRUE(running.startWithTablet());
    winshim::simUsbHoldCompletions(running.rig.location(), 0x01, true);
    const std::vector<uint8_t> bytes = pattern(3 * 65536, 2);
    ASSERT_EQ(running.pipe->write(bytes.data(), bytes.size()), int64_t(bytes.size()));
    winshim::simUsbHoldCompletions(running.rig.location(), 0x01, false);
    winshim::simUsbHoldCompletions(running.rig.location(), 0x01, true);
    // Cancelled transfers now stay unfinished, so close() can return only by giving up on them.
    winshim::simUsbStickCancels(running.rig.location(), true);
    const Printed printed = capturePrinted([&] { running.pipe->close(); });
    EXPECT_NE(printed.out.find("[usb] warning: USB transfers did not finish cancelling; leaking "), std::string::npos)
        << printed.out;
    // Drops the test's reference before the transfers are let go, so their completions run when
    // nobody outside holds the pipe any more.
    running.pipe.reset();
    winshim::simUsbStickCancels(running.rig.location(), false);
    winshim::simUsbHoldCompletions(running.rig.location(), 0x01, false);
    // The last completion lets go of the device: the interface can be claimed again.
    EXPECT_TRUE(waitUntil([&] {
        // Opening gives null as long as the leaked transfers keep the device claimed, so it is
        // tried until it works. The new handle is then released and closed here, as no pipe owns
        // it.
        libusb_device_handle *handle = running.rig.open();
        if (!handle)
            return false;
        usbLib()->libusb_release_interface(handle, 0);
        usbLib()->libusb_close(handle);
        return true;
    }));
}

// The machine's fault plan refuses submissions too, whichever endpoint: here before any read.
TEST(UsbAoaPipe, StartWithEveryReadRefusedFails)
{
    // Eight refusals match the eight reads that start() queues. With fewer, some reads would be
    // accepted and the pipe could come up.
    RunningPipe running(tablet(), R"({"faults": {"libusb_submit_transfer": {"result": -1, "times": 8}}})");
    Printed printed = capturePrinted([&] { EXPECT_FALSE(running.pipe->start()); });
    EXPECT_EQ(printed.err, "[usb] error: no USB reads could be started\n");
    EXPECT_FALSE(running.pipe->isOpen());
}
