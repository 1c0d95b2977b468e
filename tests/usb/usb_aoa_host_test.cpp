// The accessory host over the simulated bus: switching a phone into accessory mode, choosing among
// the devices on the bus, refusals of the switch and of the open (with the rebuild of the USB stack),
// the accessory leaving the bus, and the host's own start and stop. Time-outs are real, so the long
// runs are few.
#include "server/usb/UsbAoaHost.h"
#include "server/usb/UsbFault.h"
#include "server/usb/UsbLog.h"
#include "usb/support/HostRig.h"
#include "winshim/support/ScopedMachine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

using namespace Vymora;
using namespace std::chrono_literals;

namespace {

// The identity strings the phone at location took, in the order it took them.
std::vector<std::pair<int, std::string>> takenStrings(ScopedMachine &machine, const std::string &location)
{
    std::vector<std::pair<int, std::string>> strings;
    const winshim::Json observed = machine.observed();
    for (const winshim::Json &record : winshim::elements(winshim::member(observed, "usbAccessoryStrings")))
        if (winshim::textOf(winshim::member(record, "location")) == location)
            strings.emplace_back(int(winshim::intOf(winshim::member(record, "index"))),
                                 winshim::textOf(winshim::member(record, "text")));
    return strings;
}

struct IdentityCase {
    const char *description;
    const char *serial;
    const char *sentDescription;
    const char *sentSerial;
};

} // namespace

// The host on a fresh simulated bus and machine, its output captured and its reports recorded. A test
// plugs its devices in before it starts the host.
class AoaHostOnBus : public ::testing::Test {
protected:
    SimBus bus;
    ScopedMachine machine;
    Output output;
    UsbAoaHost host;
    HostRecorder recorder{host};
};

TEST(UsbAoaHost, SwitchesAPhoneSendsItsIdentityAndOpensTheReturningAccessory)
{
    const IdentityCase cases[] = {
        {"Studio desktop", "studio-pc", "Studio desktop", "studio-pc"},
        {"", "", "Halvorne Vare", "0001"},
    };
    for (const IdentityCase &c : cases) {
        SCOPED_TRACE(c.sentDescription);
        SimBus bus;
        ScopedMachine machine;
        usbAccessoryDescription() = c.description;
        usbAccessorySerial() = c.serial;
        winshim::simUsbPlug(normalPhone(0x04E8, 0x6860, {4}, 2, 500, "R58M"));
        Output output;
        {
            UsbAoaHost host;
            HostRecorder recorder(host);
            ASSERT_TRUE(host.start());
            EXPECT_TRUE(waitUntil([&] { return recorder.ready() == 1; }));
            const UsbStatus status = host.status();
            EXPECT_EQ(status.stage, UsbStageReady);
            EXPECT_EQ(status.vendorId, 0x18D1);
            EXPECT_EQ(status.productId, 0x2D01);
            EXPECT_EQ(status.device, "R58M");
            host.stop();
            EXPECT_EQ(recorder.stages(),
                      (std::vector<int>{UsbStageStarting, UsbStageProbing, UsbStageSwitching, UsbStageWaitingReenum,
                                        UsbStageOpening, UsbStageReady, UsbStageDisabled}));
            EXPECT_EQ(recorder.ready(), 1);
            EXPECT_EQ(recorder.lost(), 0);
        }
        const std::vector<std::pair<int, std::string>> expected = {
            {0, "Halvorne"},       {1, "Vymora"}, {2, c.sentDescription}, {3, "26.8.14"},
            {4, "https://halvorne.com/vymora/zt4"}, {5, c.sentSerial}};
        EXPECT_EQ(takenStrings(machine, "1-4"), expected);
        const std::string &text = output.text();
        EXPECT_NE(text.find("[usb] 0x04E8:0x6860 speaks AOA version 2\n"), std::string::npos);
        EXPECT_NE(text.find(std::string("[usb] accessory identity: this computer is \"") + c.sentDescription + "\"\n"),
                  std::string::npos);
        EXPECT_NE(text.find(std::string("[usb] accessory identity: known on the network as \"") + c.sentSerial + "\"\n"),
                  std::string::npos);
        EXPECT_NE(text.find("[usb] switch requested; waiting for the accessory device at 1-4\n"), std::string::npos);
        EXPECT_NE(text.find("[usb] accessory open: 0x18D1:0x2D01 serial R58M\n"), std::string::npos);
        EXPECT_EQ(std::string("https://halvorne.com/vymora/zt4").size(), 31u);
    }
    usbAccessoryDescription() = "Halvorne Vare";
    usbAccessorySerial() = "0001";
}

namespace {

winshim::SimUsbDevice tablet(std::vector<uint8_t> ports, const std::string &serial, int openError = 0)
{
    winshim::SimUsbDevice device = accessoryDevice(1, std::move(ports), serial);
    device.openError = openError;
    return device;
}

winshim::SimUsbDevice withIds(winshim::SimUsbDevice device, uint16_t vendor, uint16_t product)
{
    device.vendorId = vendor;
    device.productId = product;
    return device;
}

struct CandidateCase {
    const char *name;
    std::vector<winshim::SimUsbDevice> devices;
    std::vector<std::string> printed;    // lines that must appear
    std::vector<std::string> notPrinted; // texts that must not
    bool opens;                          // an accessory opens
};

} // namespace

// Each row runs the host until its first step is over (it looks at the bus a second time, or hands
// an accessory over) and looks at what that step tried. A short idle pause stands for the real 2 s.
TEST(UsbAoaHost, ChoosesItsCandidates)
{
    const CandidateCase cases[] = {
        {"audio-only accessories are never candidates",
         {withIds(tablet({1}, "A"), 0x18D1, 0x2D04), withIds(tablet({2}, "B"), 0x18D1, 0x2D05)},
         {"[usb] state: searching\n"},
         {"state: opening", "state: probing"},
         false},
        {"Google's vendor id in normal mode is switched",
         {normalPhone(0x18D1, 0x4EE7, {3}, 2, -1)},
         {"[usb] 0x18D1:0x4EE7 speaks AOA version 2\n"},
         {},
         false},
        {"vendors outside the table are skipped",
         {normalPhone(0x1234, 0x5678, {3}, 2, -1)},
         {"[usb] state: searching\n"},
         {"state: probing"},
         false},
        {"accessories come before normal devices",
         {normalPhone(0x04E8, 0x6860, {1}, 2, -1), tablet({2}, "T2")},
         {"[usb] accessory open: 0x18D1:0x2D01 serial T2\n"},
         {"state: probing"},
         true},
        {"of two accessories only the first is tried",
         {tablet({2}, "T2", LIBUSB_ERROR_ACCESS), tablet({3}, "T3")},
         {"[usb] debug: open refused, still settling: 0x18D1:0x2D01: "},
         {"accessory open"},
         false},
        {"version 0 is passed over without a fault",
         {normalPhone(0x04E8, 0x6860, {4}, 0, -1)},
         {"[usb] debug: 0x04E8:0x6860 reports AOA version 0, which is not usable\n", "[usb] state: searching\n"},
         {"state: switching", "state: fault"},
         false},
        {"no answer is passed over without a fault",
         {normalPhone(0x04E8, 0x6860, {4}, -1, -1)},
         {"[usb] debug: 0x04E8:0x6860 did not answer the AOA version request\n", "[usb] state: searching\n"},
         {"state: switching", "state: fault"},
         false},
    };
    UsbLog::setLevel(2);
    for (const CandidateCase &c : cases) {
        SCOPED_TRACE(c.name);
        SimBus bus;
        ScopedMachine machine;
        for (const winshim::SimUsbDevice &device : c.devices)
            winshim::simUsbPlug(device);
        Output output;
        UsbAoaHost::Intervals intervals;
        intervals.idleMs = 20;
        UsbAoaHost host(intervals);
        HostRecorder recorder(host);
        const int listings = winshim::simUsbListings();
        ASSERT_TRUE(host.start());
        // An open accessory is watched, not looked for again: its hand-over ends that step.
        EXPECT_TRUE(waitUntil([&] {
            return c.opens ? recorder.ready() == 1 : winshim::simUsbListings() >= listings + 2;
        }));
        host.stop();
        const std::string &text = output.text();
        for (const std::string &line : c.printed)
            EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
        for (const std::string &line : c.notPrinted)
            EXPECT_EQ(text.find(line), std::string::npos) << line << "\n" << text;
        EXPECT_EQ(recorder.ready(), c.opens ? 1 : 0);
        for (const UsbStatus &status : recorder.statuses())
            EXPECT_EQ(status.fault, UsbFaultNone);
    }
    UsbLog::setLevel(1);
}

// While a switched phone is awaited, another phone is not switched and another accessory is not
// opened; the one that comes back at the awaited place is.
TEST_F(AoaHostOnBus, WhileASwitchedDeviceIsAwaitedNothingElseIsTried)
{
    winshim::simUsbPlug(normalPhone(0x04E8, 0x6860, {4}, 2, 1500, "BACK"));
    winshim::simUsbPlug(normalPhone(0x12D1, 0x107E, {5}, 2, -1));
    ASSERT_TRUE(host.start());
    ASSERT_TRUE(waitUntil([&] { return recorder.reportedAt(UsbStageWaitingReenum).size() == 1; }));
    winshim::simUsbPlug(tablet({6}, "OTHER"));
    ASSERT_TRUE(waitUntil([&] { return recorder.ready() == 1; }));
    std::this_thread::sleep_for(300ms);
    host.stop();
    const std::string &text = output.text();
    EXPECT_NE(text.find("[usb] accessory open: 0x18D1:0x2D01 serial BACK\n"), std::string::npos);
    EXPECT_EQ(text.find("0x12D1:0x107E speaks"), std::string::npos);
    EXPECT_EQ(text.find("serial OTHER"), std::string::npos);
    EXPECT_EQ(recorder.ready(), 1);
}

// START refused: every step switches again and reports the fault, which is printed once.
TEST_F(AoaHostOnBus, RefusedStartIsAFaultAtEveryStepPrintedOnce)
{
    winshim::SimUsbDevice phone = normalPhone(0x04E8, 0x6860, {4}, 2, 500);
    phone.accessorySwitch.refuseStart = true;
    winshim::simUsbPlug(phone);
    ASSERT_TRUE(host.start());
    ASSERT_TRUE(waitUntil([&] { return recorder.faults(UsbFaultSwitchRefused) >= 3; }));
    host.stop();
    const std::vector<UsbStatus> statuses = recorder.statuses();
    int faultsThenSearching = 0;
    for (size_t i = 0; i + 1 < statuses.size(); ++i) {
        if (statuses[i].stage != UsbStageFault)
            continue;
        EXPECT_EQ(statuses[i].fault, UsbFaultSwitchRefused);
        EXPECT_EQ(statuses[i].detail, "START rejected");
        faultsThenSearching += statuses[i + 1].stage == UsbStageSearching;
    }
    EXPECT_GE(faultsThenSearching, 3);
    const std::string &text = output.text();
    EXPECT_GE(occurrences(text, "[usb] warning: accessory START rejected: LIBUSB_ERROR_PIPE\n"), 3);
    EXPECT_EQ(occurrences(text, "(START rejected)"), 1);
    EXPECT_EQ(host.status().stage, UsbStageDisabled);
}

// A phone that never comes back is a fault once its time to return has passed (a short one here for
// the real 6 s), and its place is not switched again until an accessory has opened and gone.
TEST(UsbAoaHost, PhoneThatDoesNotReturnIsNotSwitchedAgainUntilAnAccessoryOpens)
{
    SimBus bus;
    ScopedMachine machine;
    Output output;
    UsbAoaHost::Intervals intervals;
    intervals.reenumWaitNs = 1'000'000'000;
    UsbAoaHost host(intervals);
    HostRecorder recorder(host);
    const winshim::SimUsbDevice phone = normalPhone(0x04E8, 0x6860, {4}, 2, -1);
    winshim::simUsbPlug(phone);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(host.start());
    ASSERT_TRUE(waitUntil([&] { return recorder.faults(UsbFaultSwitchRefused) == 1; }));
    EXPECT_EQ(recorder.reportedAt(UsbStageWaitingReenum).size(), 1u);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::nanoseconds(intervals.reenumWaitNs));
    EXPECT_EQ(host.status().detail, "no accessory device appeared");

    // Back on the bus in its normal mode: left alone by the two looks at the bus that follow.
    const int listings = winshim::simUsbListings();
    winshim::simUsbPlug(phone);
    ASSERT_TRUE(waitUntil([&] { return winshim::simUsbListings() >= listings + 2; }));
    // An accessory opens and leaves: the place is forgotten and the phone is switched again.
    winshim::simUsbPlug(tablet({7}, "T7"));
    ASSERT_TRUE(waitUntil([&] { return recorder.ready() == 1; }));
    winshim::simUsbUnplug("1-7");
    ASSERT_TRUE(waitUntil([&] { return recorder.lost() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return recorder.reportedAt(UsbStageWaitingReenum).size() == 2; }));
    host.stop();
    const std::string &text = output.text();
    // The second wait may have run out before the stop: one warning for each fault.
    EXPECT_EQ(occurrences(text, "[usb] warning: device at 1-4 did not return in accessory mode\n"),
              recorder.faults(UsbFaultSwitchRefused));
    EXPECT_EQ(occurrences(text, "[usb] 0x04E8:0x6860 speaks AOA version 2\n"), 2);
}

// Unplugged while ready: the pipe sees its device go, the host drops the pipe, reports it lost and
// searches again, and the status still names the accessory.
TEST_F(AoaHostOnBus, AccessoryLeavingTheBusLosesThePipe)
{
    winshim::simUsbPlug(tablet({4}, "R58M"));
    ASSERT_TRUE(host.start());
    ASSERT_TRUE(waitUntil([&] { return recorder.ready() == 1; }));
    winshim::simUsbUnplug("1-4");
    ASSERT_TRUE(waitUntil([&] { return recorder.lost() == 1; }));
    EXPECT_TRUE(waitUntil([&] { return host.status().stage == UsbStageSearching; }));
    const UsbStatus status = host.status();
    EXPECT_EQ(status.vendorId, 0x18D1);
    EXPECT_EQ(status.productId, 0x2D01);
    EXPECT_EQ(status.device, "R58M");
    host.stop();
    const std::string &text = output.text();
    // The pipe and the host each see the device go, in either order.
    EXPECT_NE(text.find("[usb] device went away\n"), std::string::npos);
    EXPECT_NE(text.find("[usb] the accessory has left the bus; releasing the pipe\n"), std::string::npos);
    EXPECT_EQ(recorder.lost(), 1);
}

// A host told to search no more keeps its pipe but looks at the bus no more: neither the accessory
// leaving nor a phone arriving is acted on, and stop then closes the pipe without reporting it lost.
TEST_F(AoaHostOnBus, AHostThatSearchesNoMoreLeavesTheBusAlone)
{
    winshim::simUsbPlug(tablet({4}, "R58M"));
    ASSERT_TRUE(host.start());
    ASSERT_TRUE(waitUntil([&] { return recorder.ready() == 1; }));
    host.stopSearching();
    const int listings = winshim::simUsbListings();
    winshim::simUsbUnplug("1-4");
    winshim::simUsbPlug(normalPhone(0x04E8, 0x6860, {5}, 2, 500, "SECOND"));
    EXPECT_TRUE(host.isRunning());
    EXPECT_EQ(host.status().stage, UsbStageReady);
    host.stop();
    EXPECT_EQ(winshim::simUsbListings(), listings);
    EXPECT_EQ(recorder.lost(), 0);
    EXPECT_EQ(output.text().find("speaks AOA version"), std::string::npos) << output.text();
    EXPECT_TRUE(takenStrings(machine, "1-5").empty());
}

// The owner starts the pipe on a thread of its own. While that start is inside its set-up (its
// transfer allocations held), the steps a change on the bus brings leave the pipe alone: the accessory
// is not opened again and the stage stays ready.
TEST_F(AoaHostOnBus, APipeInItsStartIsNotOpenedAgain)
{
    winshim::simUsbPlug(tablet({4}, "R58M"));
    std::mutex lock;
    std::shared_ptr<UsbAoaPipe> handed;
    host.onPipeReady = [&](std::shared_ptr<UsbAoaPipe> pipe) {
        std::lock_guard<std::mutex> hold(lock);
        handed = std::move(pipe);
    };
    const auto pipe = [&] {
        std::lock_guard<std::mutex> hold(lock);
        return handed;
    };
    ASSERT_TRUE(host.start());
    ASSERT_TRUE(waitUntil([&] { return pipe() != nullptr; }));
    winshim::simUsbHoldAllocations(true);
    auto started = std::async(std::launch::async, [&] { return pipe()->start(); });
    ASSERT_TRUE(waitUntil([] { return winshim::simUsbAllocationsWaiting() == 1; }));
    // Each device plugged in wakes the worker for a step that lists the bus; a step that took the
    // pipe for ended would list it a second time and open the accessory. The second plug's listing
    // comes from a step of its own only once the first step is over.
    const int listings = winshim::simUsbListings();
    for (uint8_t port : {5, 6}) {
        const int before = winshim::simUsbListings();
        winshim::simUsbPlug(withIds(tablet({port}, "OTHER"), 0x1234, 0x5678));
        ASSERT_TRUE(waitUntil([&] { return winshim::simUsbListings() > before; }));
    }
    ASSERT_TRUE(waitUntil([&] { return winshim::simUsbListings() >= listings + 2; }));
    EXPECT_EQ(host.status().stage, UsbStageReady);
    winshim::simUsbHoldAllocations(false);
    EXPECT_TRUE(started.get());
    EXPECT_TRUE(pipe()->isOpen());
    host.stop();
    const std::vector<int> stages = recorder.stages();
    EXPECT_EQ(std::count(stages.begin(), stages.end(), int(UsbStageOpening)), 1);
    EXPECT_EQ(std::count(stages.begin(), stages.end(), int(UsbStageReady)), 1);
    EXPECT_EQ(occurrences(output.text(), "accessory open: "), 1);
}

// The owner's release drops the pipe, reports it lost and opens the accessory again.
TEST_F(AoaHostOnBus, ReleasedPipeIsReportedLostAndTheAccessoryOpensAgain)
{
    winshim::simUsbPlug(tablet({4}, "R58M"));
    ASSERT_TRUE(host.start());
    ASSERT_TRUE(waitUntil([&] { return recorder.ready() == 1; }));
    host.releasePipe();
    ASSERT_TRUE(waitUntil([&] { return recorder.ready() == 2; }));
    host.stop();
    EXPECT_EQ(recorder.lost(), 1);
    EXPECT_EQ(occurrences(output.text(), "[usb] releasing the pipe\n"), 1);
}

// The owner may learn of a pipe's end only after the host has dropped it and opened the next one:
// releasing the old pipe by name then leaves the new one alone.
TEST_F(AoaHostOnBus, ALateReleaseOfAnOldPipeLeavesTheNewOne)
{
    winshim::simUsbPlug(tablet({4}, "R58M"));
    std::mutex lock;
    std::vector<std::shared_ptr<UsbAoaPipe>> pipes;
    host.onPipeReady = [&](std::shared_ptr<UsbAoaPipe> pipe) {
        pipe->start();
        std::lock_guard<std::mutex> hold(lock);
        pipes.push_back(std::move(pipe));
    };
    const auto opened = [&] {
        std::lock_guard<std::mutex> hold(lock);
        return pipes.size();
    };
    ASSERT_TRUE(host.start());
    ASSERT_TRUE(waitUntil([&] { return opened() == 1; }));
    host.releasePipe(pipes[0].get());
    ASSERT_TRUE(waitUntil([&] { return opened() == 2; }));
    // The request wakes the worker, whose step looks at it before it lists the bus.
    const int listings = winshim::simUsbListings();
    host.releasePipe(pipes[0].get());
    ASSERT_TRUE(waitUntil([&] { return winshim::simUsbListings() > listings; }));
    host.stop();
    EXPECT_TRUE(pipes[0]->hasEnded());
    EXPECT_EQ(recorder.lost(), 1);
    EXPECT_EQ(opened(), 2u);
    EXPECT_EQ(occurrences(output.text(), "[usb] releasing the pipe\n"), 1);
}

// Open refused with "not supported" for good: a spell of settling, then a fault after every pause; the
// tenth rebuilds the USB stack once, letting go of the failed pipe of the accessory that was there
// before, and the accessory settles again. Short intervals stand for the real 2.5 s and 3 s.
TEST(UsbAoaHost, RefusedOpenSettlesThenFaultsAndRebuildsTheStackOnce)
{
    SimBus bus;
    ScopedMachine machine;
    Output output;
    UsbAoaHost::Intervals intervals;
    intervals.settleWindowNs = 300'000'000;
    intervals.afterFaultMs = 200;
    UsbAoaHost host(intervals);
    HostRecorder recorder(host);
    const auto settle = std::chrono::nanoseconds(intervals.settleWindowNs);
    const auto afterFault = std::chrono::milliseconds(intervals.afterFaultMs);

    winshim::simUsbPlug(tablet({4}, "R58M"));
    UsbLog::setLevel(2);
    ASSERT_TRUE(host.start());
    ASSERT_TRUE(waitUntil([&] { return recorder.ready() == 1; }));
    // The tablet comes back at the same place without its driver: the held pipe fails.
    winshim::simUsbPlug(tablet({4}, "R58M", LIBUSB_ERROR_NOT_SUPPORTED));
    ASSERT_TRUE(waitUntil([&] { return recorder.faults(UsbFaultDriverMissing) == 1; }));
    // The first refused open is the second time the host was opening.
    const auto opening = recorder.reportedAt(UsbStageOpening);
    ASSERT_GE(opening.size(), 2u);
    EXPECT_GE(recorder.reportedAt(UsbStageFault).at(0) - opening[1], settle);
    ASSERT_TRUE(waitUntil([&] { return recorder.faults(UsbFaultDriverMissing) == 11; }));
    host.stop();
    UsbLog::setLevel(1);

    const std::string &text = output.text();
    // At least the first refusal of each of the two spells of settling.
    EXPECT_GE(occurrences(text, "[usb] debug: open refused, still settling: 0x18D1:0x2D01"), 2);
    EXPECT_EQ(occurrences(text, "rebuilding the USB stack"), 1);
    EXPECT_EQ(occurrences(text, "(0x18D1:0x2D01"), 1);
    const std::vector<UsbStatus> statuses = recorder.statuses();
    std::vector<size_t> faults;
    for (size_t i = 0; i < statuses.size(); ++i)
        if (statuses[i].stage == UsbStageFault) {
            faults.push_back(i);
            EXPECT_EQ(statuses[i].fault, UsbFaultDriverMissing);
            EXPECT_EQ(statuses[i].detail.rfind("0x18D1:0x2D01: ", 0), 0u) << statuses[i].detail;
            EXPECT_NE(statuses[i].detail.find("VID_18D1&PID_2D01"), std::string::npos) << statuses[i].detail;
        }
    ASSERT_EQ(faults.size(), 11u);
    const auto faultTimes = recorder.reportedAt(UsbStageFault);
    for (size_t i = 1; i < 10; ++i)
        EXPECT_GE(faultTimes[i] - faultTimes[i - 1], afterFault) << i;
    EXPECT_GE(faultTimes[10] - faultTimes[9], settle);
    EXPECT_TRUE(usbFaultRemediable(statuses[faults[0]].fault));
    // After the tenth fault the stack is rebuilt: the pipe lost, stage searching, then a new window.
    EXPECT_EQ(statuses[faults[9] + 1].stage, UsbStageSearching);
    EXPECT_EQ(recorder.lost(), 1);
    EXPECT_LT(text.find("rebuilding the USB stack"), text.find("[usb] releasing the pipe\n"));
}

TEST(UsbAoaHost, StartAndStopReportOnlyChanges)
{
    SimBus bus;
    ScopedMachine machine;
    UsbAoaHost host;
    HostRecorder recorder(host);
    host.stop();
    EXPECT_TRUE(recorder.statuses().empty());
    ASSERT_TRUE(host.start());
    EXPECT_TRUE(host.isRunning());
    // The host takes a stage before it reports it: the recorder is what has to have heard it.
    ASSERT_TRUE(waitUntil([&] {
        const std::vector<int> stages = recorder.stages();
        return !stages.empty() && stages.back() == UsbStageSearching;
    }));
    const size_t reported = recorder.statuses().size();
    EXPECT_TRUE(host.start());
    EXPECT_EQ(recorder.statuses().size(), reported);
    host.stop();
    host.stop();
    EXPECT_FALSE(host.isRunning());
    EXPECT_EQ(recorder.stages(), (std::vector<int>{UsbStageStarting, UsbStageSearching, UsbStageDisabled}));
}

// A stop while a switched phone is awaited ends that wait: the next start awaits nothing, opens the
// accessory it finds at once and blames no phone for not coming back.
TEST(UsbAoaHost, AStartAfterAStopDuringASwitchWaitsForNoPhone)
{
    SimBus bus;
    ScopedMachine machine;
    Output output;
    UsbAoaHost::Intervals intervals;
    // Far longer than the test: only the stop can end the wait.
    intervals.reenumWaitNs = 3'600'000'000'000;
    UsbAoaHost host(intervals);
    HostRecorder recorder(host);
    winshim::simUsbPlug(normalPhone(0x04E8, 0x6860, {4}, 2, -1));
    ASSERT_TRUE(host.start());
    ASSERT_TRUE(waitUntil([&] { return recorder.reportedAt(UsbStageWaitingReenum).size() == 1; }));
    host.stop();
    winshim::simUsbUnplug("1-4");
    winshim::simUsbPlug(tablet({7}, "T7"));
    ASSERT_TRUE(host.start());
    ASSERT_TRUE(waitUntil([&] { return recorder.ready() == 1; }));
    host.stop();
    EXPECT_EQ(recorder.faults(UsbFaultSwitchRefused), 0);
    EXPECT_EQ(output.text().find("did not return"), std::string::npos);
}

TEST(UsbAoaHost, RefusedLibraryStartIsTheLibusbInitFault)
{
    SimBus bus;
    ScopedMachine machine(R"({"faults": {"libusb_init": {"result": -99}}})");
    UsbAoaHost host;
    HostRecorder recorder(host);
    Output output;
    EXPECT_FALSE(host.start());
    EXPECT_FALSE(host.isRunning());
    const UsbStatus status = host.status();
    EXPECT_EQ(status.stage, UsbStageFault);
    EXPECT_EQ(status.fault, UsbFaultLibusbInit);
    EXPECT_EQ(status.detail, "libusb could not be initialised");
    EXPECT_NE(output.text().find("[usb] USB support could not start. Reinstall Halvorne Vare. (libusb could not be "
                                 "initialised)\n"),
              std::string::npos);
    EXPECT_EQ(recorder.stages(), (std::vector<int>{UsbStageStarting, UsbStageFault}));
}

// A phone described in the machine file: its accessory comes back with other endpoints and a serial of
// its own, and refuses the claim for a second, which the host rides out as settling.
TEST(UsbAoaHost, PhoneFromTheMachineFileSwitchesAndItsAccessorySettles)
{
    ScopedMachine machine(R"({"usb": {"devices": [{
        "bus": 1, "ports": [2, 1], "vendorId": 4817, "productId": 4279, "serial": "HW",
        "claimError": -3, "claimErrorMs": 1000,
        "configurations": [{"interfaces": [{"altSettings": [{"class": [8, 6, 80],
            "endpoints": [{"address": 129}, {"address": 2}]}]}]}],
        "aoa": {"version": 1, "returnAfterMs": 300, "returnProduct": 11520, "returnSerial": "HWACC",
                "returnEndpoints": [130, 3]}}]}})");
    SimBus bus;
    UsbLog::setLevel(2);
    Output output;
    UsbAoaHost host;
    HostRecorder recorder(host);
    ASSERT_TRUE(host.start());
    ASSERT_TRUE(waitUntil([&] { return recorder.ready() == 1; }));
    const UsbStatus status = host.status();
    host.stop();
    UsbLog::setLevel(1);
    EXPECT_EQ(status.productId, 0x2D00);
    EXPECT_EQ(status.device, "HWACC");
    EXPECT_EQ(takenStrings(machine, "1-2.1").size(), 6u);
    const std::string &text = output.text();
    EXPECT_NE(text.find("[usb] 0x12D1:0x10B7 speaks AOA version 1\n"), std::string::npos);
    EXPECT_NE(text.find("[usb] debug: claim refused, still settling: interface 0 of 0x18D1:0x2D00: "),
              std::string::npos);
    EXPECT_NE(text.find("[usb] accessory open: 0x18D1:0x2D00 serial HWACC\n"), std::string::npos);
    EXPECT_EQ(recorder.faults(UsbFaultAccessDenied), 0);
}

// A phone that cannot be opened for the switch is a fault at once, with the node's diagnosis; the
// line is printed once however often it is tried, and each step ends searching.
TEST_F(AoaHostOnBus, PhoneThatCannotBeOpenedIsAFaultAtOnce)
{
    winshim::SimUsbDevice phone = normalPhone(0x04E8, 0x6860, {4}, 2, 500);
    phone.openError = LIBUSB_ERROR_ACCESS;
    winshim::simUsbPlug(phone);
    ASSERT_TRUE(host.start());
    ASSERT_TRUE(waitUntil([&] { return recorder.faults(UsbFaultAccessDenied) == 2; }));
    host.stop();
    const std::vector<UsbStatus> statuses = recorder.statuses();
    for (size_t i = 0; i + 1 < statuses.size(); ++i) {
        if (statuses[i].stage != UsbStageFault)
            continue;
        EXPECT_EQ(statuses[i].detail.rfind("0x04E8:0x6860: ", 0), 0u) << statuses[i].detail;
        EXPECT_EQ(statuses[i + 1].stage, UsbStageSearching);
    }
    const std::string &text = output.text();
    EXPECT_EQ(occurrences(text, "[usb] cannot open 0x04E8:0x6860: "), 1);
    EXPECT_EQ(occurrences(text, ": LIBUSB_ERROR_ACCESS\n"), 1);
}
