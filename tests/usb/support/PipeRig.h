#pragma once
// An accessory on the simulated bus, opened and claimed, with its tablet end: the test plays the
// tablet on the bridge socket. The machine file lives in a folder of the rig's own, so rigs of tests
// running side by side do not share bridge sockets.
#include "server/usb/UsbContext.h"
#include "server/usb/UsbPipeEndpoints.h"
#include "usb/support/SimBus.h"

#include <libusb-1.0/libusb.h>

#include <string>

class PipeRig {
public:
    // machine: the machine file to start with, for faults that must be there before libusb is found.
    explicit PipeRig(winshim::SimUsbDevice device, const std::string &machine = "{}");
    ~PipeRig();
    PipeRig(const PipeRig &) = delete;
    PipeRig &operator=(const PipeRig &) = delete;

    // Opens and claims interface 0; the caller owns the handle (a pipe takes it over).
    libusb_device_handle *open();
    Vymora::UsbPipeEndpoints endpoints() const;
    const std::string &location() const { return location_; }
    // Replaces the machine file, for the fault plan.
    void writeMachine(const std::string &json);
    // Connects to the bridge; -1 when it does not listen within a second.
    int connectTablet();

private:
    SimBus bus_;
    std::string folder_;
    std::string machine_;
    std::string location_;
    std::string bridge_;
    winshim::SimUsbDevice device_;
    Vymora::UsbContext context_;
};

// Blocking helpers of the tablet's socket.
bool tabletWrite(int fd, const void *data, size_t length);
// Reads exactly length bytes, false when the socket closes or ms pass first.
bool tabletRead(int fd, void *data, size_t length, int ms);
