#pragma once
// An accessory host over the simulated bus with its callbacks recorded, and the phones and tablets
// the tests plug into that bus. The recorder starts every pipe it is handed, as the USB listener does.
#include "server/usb/UsbAoaHost.h"
#include "tests/support/Wait.h"
#include "usb/support/SimBus.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// What the host reported, in order.
class HostRecorder {
public:
    explicit HostRecorder(Vymora::UsbAoaHost &host);
    // Stops the host first, so that no callback reaches a recorder that is gone.
    ~HostRecorder();

    std::vector<Vymora::UsbStatus> statuses();
    // Stages in the order reported; a fault counts as the fault stage.
    std::vector<int> stages();
    // How many reported statuses carry the fault kind.
    int faults(int kind);
    int ready();
    int lost();
    // When each report of stage came.
    std::vector<std::chrono::steady_clock::time_point> reportedAt(int stage);

private:
    Vymora::UsbAoaHost &host_;
    std::mutex lock_;
    std::vector<Vymora::UsbStatus> statuses_;
    std::vector<std::chrono::steady_clock::time_point> times_;
    int ready_ = 0;
    int lost_ = 0;
    std::shared_ptr<Vymora::UsbAoaPipe> pipe_;
};

// A phone in its normal mode that answers the accessory version request with version (0 for the
// unusable version, -1 for no answer) and comes back after returnAfterMs (-1 never) as 0x18D1:0x2D01
// with the serial returnSerial.
winshim::SimUsbDevice normalPhone(uint16_t vendor, uint16_t product, std::vector<uint8_t> ports, int version,
                                  int returnAfterMs, const std::string &returnSerial = "R58M");

// Captures standard output from construction to text(). Google Test reports failures on standard
// output too: what was captured goes to standard error when the test failed meanwhile.
class Output {
public:
    Output();
    ~Output();
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    const std::string &text();

private:
    bool taken_ = false;
    std::string text_;
};

// How often needle occurs in text.
int occurrences(const std::string &text, const std::string &needle);
