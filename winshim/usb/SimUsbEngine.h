#pragma once
// Moves the bulk transfers of one open device: a thread that completes IN transfers from what the
// tablet bridge receives, writes OUT transfers to it, times transfers out, and answers cancels and
// the device leaving. Completions go to the context's queue, never straight to a callback.
#include "winshim/usb/SimUsbObjects.h"

#include <string>
#include <thread>

namespace winshim {

class SimUsbEngine {
public:
    SimUsbEngine(SimUsbContext *context, std::shared_ptr<SimUsbPort> port);
    // Transfers still in flight complete as cancelled, unless cancels are stuck: those wait on the port.
    ~SimUsbEngine();
    SimUsbEngine(const SimUsbEngine &) = delete;
    SimUsbEngine &operator=(const SimUsbEngine &) = delete;

    int submit(SimTransfer *transfer);
    int cancel(SimTransfer *transfer);

private:
    void run();
    void openBridge();
    void closeBridge();
    int pollTimeoutMs();
    void serviceSockets(short listenEvents, short connectionEvents);
    void receive();
    void sendFront();
    void settle();
    bool completeForced(std::deque<SimTransfer *> &pending);
    void deliverInbound();
    void expire();
    void failAll(libusb_transfer_status status);
    void finish(std::deque<SimTransfer *> &pending, SimTransfer *transfer, libusb_transfer_status status, int actual);
    void wake();

    SimUsbContext *context_;
    std::shared_ptr<SimUsbPort> port_;
    std::mutex lock_;
    std::deque<SimTransfer *> ins_;
    std::deque<SimTransfer *> outs_;
    std::string inbound_;
    size_t frontWritten_ = 0;
    bool stopping_ = false;
    std::string bridgePath_;
    int listenFd_ = -1;
    int connectionFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    std::thread thread_;
};

} // namespace winshim
