#include "server/usb/UsbContext.h"

#include "server/usb/UsbFault.h"
#include "server/usb/UsbLib.h"
#include "server/usb/UsbLog.h"

#include <exception>
#include <string>

namespace Vymora {

namespace {

void LIBUSB_CALL libusbLogCallback(libusb_context *, enum libusb_log_level level, const char *text)
{
    if (!text)
        return;
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (line.empty())
        return;
    line = "libusb: " + line;
    if (level == LIBUSB_LOG_LEVEL_ERROR)
        UsbLog::error(line);
    else if (level == LIBUSB_LOG_LEVEL_WARNING)
        UsbLog::warning(line);
    else
        UsbLog::debug(line);
}

} // namespace

UsbContext::~UsbContext()
{
    exit();
    if (eventThread_.joinable())
        std::terminate();
}

bool UsbContext::init(bool withEventThread)
{
    if (initialised_.load())
        return true;
    const UsbLib *lib = usbLib();
    if (!lib) {
        lastFaultKind_ = UsbFaultLibusbInit;
        return false;
    }
    const int result = lib->libusb_init(&context_);
    if (result != 0) {
        context_ = nullptr;
        lastFaultKind_ = UsbFaultLibusbInit;
        UsbLog::error(std::string("libusb_init failed: ") + lib->libusb_error_name(result));
        return false;
    }
    bridgeLibraryLog();
    initialised_.store(true);
    if (withEventThread) {
        eventLoopRunning_.store(true);
        eventThread_ = std::thread(&UsbContext::eventLoop, this);
    }
    UsbLog::debug("libusb context up");
    return true;
}

// Below level 2 libusb keeps its own defaults, which print nothing through us.
void UsbContext::bridgeLibraryLog()
{
    const int level = UsbLog::level();
    if (level < 2)
        return;
    const UsbLib *lib = usbLib();
    lib->libusb_set_log_cb(context_, libusbLogCallback, LIBUSB_LOG_CB_CONTEXT);
    lib->libusb_set_option(context_, LIBUSB_OPTION_LOG_LEVEL,
                           level >= 3 ? LIBUSB_LOG_LEVEL_DEBUG : LIBUSB_LOG_LEVEL_INFO);
}

void UsbContext::exit()
{
    if (!initialised_.exchange(false))
        return;
    const UsbLib *lib = usbLib();
    if (eventThread_.joinable()) {
        eventLoopRunning_.store(false);
        // Wakes the event thread out of its wait, so that exit does not wait out the time-out.
        lib->libusb_interrupt_event_handler(context_);
        eventThread_.join();
    }
    if (context_) {
        lib->libusb_exit(context_);
        context_ = nullptr;
    }
    UsbLog::debug("libusb context down");
}

void UsbContext::eventLoop()
{
    const UsbLib *lib = usbLib();
    while (eventLoopRunning_.load()) {
        timeval timeout{0, 100000};
        const int result = lib->libusb_handle_events_timeout_completed(context_, &timeout, nullptr);
        if (result != 0 && result != LIBUSB_ERROR_INTERRUPTED)
            UsbLog::debug(std::string("event loop: ") + lib->libusb_error_name(result));
    }
}

} // namespace Vymora
