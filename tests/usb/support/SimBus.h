#pragma once
// The simulated USB bus for the transport's tests: selects it for the life of the object and pulls
// out what the test plugged in.
#include "winshim/usb/SimUsbControl.h"

#include <cstdint>
#include <string>
#include <vector>

class QCoreApplication;

class SimBus {
public:
    SimBus();
    ~SimBus();
    SimBus(const SimBus &) = delete;
    SimBus &operator=(const SimBus &) = delete;
};

// A tablet in accessory mode (0x18D1:0x2D01): one accessory interface (FF/FF/00) with a bulk IN and a
// bulk OUT endpoint.
winshim::SimUsbDevice accessoryDevice(uint8_t bus, std::vector<uint8_t> ports, const std::string &serial);

// The process's Qt application, made on first use, for the tests whose code runs on an event loop.
QCoreApplication &application();

// A byte string followed by another, for frames sent in one write.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t> &b);

// Captures standard output and standard error of what print does.
struct Printed {
    std::string out;
    std::string err;
};
template <typename F>
Printed capturePrinted(F print);

#include <gtest/gtest.h>

template <typename F>
Printed capturePrinted(F print)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    print();
    Printed printed;
    printed.out = testing::internal::GetCapturedStdout();
    printed.err = testing::internal::GetCapturedStderr();
    return printed;
}
