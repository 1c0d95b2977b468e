/*
 * Plugs one simulated device into the bus and gives a test both ends of it: a libusb handle on the
 * host side and a Unix stream socket on the tablet side. The socket path is derived from the
 * device's location. A machine description in a private temporary folder is announced through an
 * environment variable, which is process-wide, so two rigs alive together would overwrite each
 * other's setting.
 */
#include "usb/support/PipeRig.h"

#include "server/usb/UsbDeviceList.h"
#include "server/usb/UsbLib.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

PipeRig::PipeRig(winshim::SimUsbDevice device, const std::string &machine) : device_(std::move(device))
{
    char pattern[] = "/tmp/vymora-usb-XXXXXX";
    // mkdtemp fills in the X characters in place, so the pattern has to be a writable array.
    folder_ = mkdtemp(pattern);
    machine_ = folder_ + "/machine.json";
    writeMachine(machine);
    setenv("WINSHIM_MACHINE", machine_.c_str(), 1);
    location_ = winshim::simUsbLocation(device_);
    bridge_ = winshim::simUsbBridgePath(location_);
    winshim::simUsbPlug(device_);
    // Comes last, so the description, the variable and the plugged device are in place when libusb
    // starts.
    context_.init(true);
}

PipeRig::~PipeRig()
{
    context_.exit();
    unsetenv("WINSHIM_MACHINE");
    std::remove(machine_.c_str());
    std::remove(bridge_.c_str());
    // rmdir removes only an empty folder, so the description has to be deleted first.
    rmdir(folder_.c_str());
}

void PipeRig::writeMachine(const std::string &json)
{
    const std::string temporary = machine_ + ".new";
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the rename swaps it in; a reader finds the old or the new description, not half of one.
    std::ofstream(temporary) << json;
    std::rename(temporary.c_str(), machine_.c_str());
}

libusb_device_handle *PipeRig::open()
{
    const Vymora::UsbLib *lib = Vymora::usbLib();
    Vymora::UsbDeviceList list(context_.get());
    for (ssize_t i = 0; i < list.count(); ++i) {
        libusb_device_handle *handle = nullptr;
        if (lib->libusb_open(list.device(i), &handle) != 0)
            continue;
        // A device that opens but refuses interface 0 is closed and the search goes on. The caller
        // must close the handle it gets.
        if (lib->libusb_claim_interface(handle, 0) == 0)
            return handle;
        lib->libusb_close(handle);
    }
    return nullptr;
}

Vymora::UsbPipeEndpoints PipeRig::endpoints() const
{
    Vymora::UsbPipeEndpoints endpoints;
    // Direction is taken from position: the first endpoint must be IN and the second OUT. A
    // missing entry makes at() throw.
    const auto &eps = device_.configurations.at(0).interfaces.at(0).altSettings.at(0).endpoints;
    endpoints.inEndpoint = eps.at(0).address;
    endpoints.outEndpoint = eps.at(1).address;
    endpoints.inPacketSize = eps.at(0).maxPacketSize;
    endpoints.interfaceNumber = 0;
    return endpoints;
}

int PipeRig::connectTablet()
{
    const std::string &path = bridge_;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    // Retries for about a second, 100 tries 10 ms apart, until something listens on the path. Each
    // try uses a new socket, as one whose connect failed may not be reusable.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
            return fd;
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

bool tabletWrite(int fd, const void *data, size_t length)
{
    const auto *bytes = static_cast<const char *>(data);
    while (length > 0) {
        // Without MSG_NOSIGNAL a closed peer would raise SIGPIPE and end the test process. A short
        // send just continues with the rest.
        const ssize_t n = send(fd, bytes, length, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes += n;
        length -= size_t(n);
    }
    return true;
}

bool tabletRead(int fd, void *data, size_t length, int ms)
{
    auto *bytes = static_cast<char *>(data);
    // One deadline covers the whole read: with 500 ms, a first piece after 300 leaves 200 for the
    // others. On false, bytes already received stay consumed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (length > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0)
            return false;
        const ssize_t n = recv(fd, bytes, length, 0);
        if (n <= 0)
            return false;
        bytes += n;
        length -= size_t(n);
    }
    return true;
}
