/*
 * Records what an accessory host reports through its callbacks, builds a simulated phone and
 * captures standard output. The callbacks write under one mutex and the accessors copy under it,
 * so a test can poll while the host still runs. Captured text can be taken from Google Test just
 * once, so it is kept for later calls.
 */
#include "usb/support/HostRig.h"

#include "server/usb/UsbFault.h"

#include <gtest/gtest.h>

#include <iostream>

using namespace Vymora;

HostRecorder::HostRecorder(UsbAoaHost &host) : host_(host)
{
    host.onStatus = [this](const UsbStatus &status) {
        std::lock_guard<std::mutex> hold(lock_);
        statuses_.push_back(status);
        times_.push_back(std::chrono::steady_clock::now());
    };
    host.onPipeReady = [this](std::shared_ptr<UsbAoaPipe> pipe) {
        // Started before the lock is taken, so the recorder's mutex is free meanwhile; a test that
        // sees ready() rise knows start() has returned.
        pipe->start();
        std::lock_guard<std::mutex> hold(lock_);
        ++ready_;
        pipe_ = std::move(pipe);
    };
    host.onPipeLost = [this] {
        std::lock_guard<std::mutex> hold(lock_);
        ++lost_;
        pipe_.reset();
    };
}

HostRecorder::~HostRecorder()
{
    host_.stop();
}

std::vector<UsbStatus> HostRecorder::statuses()
{
    std::lock_guard<std::mutex> hold(lock_);
    return statuses_;
}

std::vector<int> HostRecorder::stages()
{
    std::vector<int> stages;
    // statuses() takes the mutex itself and returns a copy, so the caller must not hold lock_,
    // which is not recursive.
    for (const UsbStatus &status : statuses())
        stages.push_back(status.stage);
    return stages;
}

int HostRecorder::faults(int kind)
{
    int count = 0;
    for (const UsbStatus &status : statuses())
        count += status.stage == UsbStageFault && status.fault == kind;
    return count;
}

int HostRecorder::ready()
{
    std::lock_guard<std::mutex> hold(lock_);
    return ready_;
}

int HostRecorder::lost()
{
    std::lock_guard<std::mutex> hold(lock_);
    return lost_;
}

std::vector<std::chrono::steady_clock::time_point> HostRecorder::reportedAt(int stage)
{
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::chrono::steady_clock::time_point> times;
    // Both vectors grow under the same lock, so index i names one report in each.
    for (size_t i = 0; i < statuses_.size(); ++i)
        if (statuses_[i].stage == stage)
            times.push_back(times_[i]);
    return times;
}

winshim::SimUsbDevice normalPhone(uint16_t vendor, uint16_t product, std::vector<uint8_t> ports, int version,
                                  int returnAfterMs, const std::string &returnSerial)
{
    winshim::SimUsbDevice device;
    device.bus = 1;
    device.ports = std::move(ports);
    device.vendorId = vendor;
    device.productId = product;
    device.manufacturer = "Phone maker";
    device.product = "Phone";
    device.serial = "PHONE";
    winshim::SimUsbAltSetting storage;
    storage.interfaceClass = 0x06;
    // Bit 7 of the address gives the direction: 0x81 is IN endpoint 1, 0x02 is OUT endpoint 2.
    storage.endpoints = {{0x81, 2, 512}, {0x02, 2, 512}};
    winshim::SimUsbConfiguration configuration;
    configuration.interfaces = {winshim::SimUsbInterface{{storage}}};
    device.configurations = {configuration};
    device.accessorySwitch.version = version;
    device.accessorySwitch.returnAfterMs = returnAfterMs;
    device.accessorySwitch.returnSerial = returnSerial;
    return device;
}

int occurrences(const std::string &text, const std::string &needle)
{
    int count = 0;
    // Matches don't overlap: "aa" in "aaaa" is found at 0 and 2, giving 2. The needle must not be
    // empty, because its length is the step forward.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

Output::Output()
{
    testing::internal::CaptureStdout();
}

Output::~Output()
{
    // Either branch ends the capture, even if no test asked for the text; otherwise the next
    // Output could not begin its own.
    if (testing::Test::HasFailure())
        std::cerr << text();
    else
        text();
}

const std::string &Output::text()
{
    // Output printed after the first call is not included.
    if (!taken_) {
        text_ = testing::internal::GetCapturedStdout();
        taken_ = true;
    }
    return text_;
}
