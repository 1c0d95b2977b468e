#include "server/usb/UsbDeviceNotifier.h"

#include "common/windows/SystemModule.h"
#include "server/usb/UsbLog.h"

#include "winapi.h"

#include <chrono>
#include <cstring>
#include <exception>
#include <string>

namespace Vymora {

namespace {

using RegisterNotification = CONFIGRET(WINAPI *)(PCM_NOTIFY_FILTER, PVOID, PCM_NOTIFY_CALLBACK, PHCMNOTIFICATION);
using UnregisterNotification = CONFIGRET(WINAPI *)(HCMNOTIFICATION);

// The heartbeat broadcasts this often, so that a waiter that missed a wake's broadcast (the count
// changes without the lock) sees the change soon after.
constexpr std::chrono::seconds heartbeatPeriod{2};

// Both calls are looked up at run time, so that the program also starts where cfgmgr32 lacks them.
FARPROC cfgmgrEntry(LPCSTR procName)
{
    return systemFunction(VY_W("cfgmgr32.dll"), procName);
}

RegisterNotification registerFunction()
{
    static const auto function = reinterpret_cast<RegisterNotification>(cfgmgrEntry("CM_Register_Notification"));
    return function;
}

UnregisterNotification unregisterFunction()
{
    static const auto function =
        reinterpret_cast<UnregisterNotification>(cfgmgrEntry("CM_Unregister_Notification"));
    return function;
}

DWORD CALLBACK onCmNotification(HCMNOTIFICATION, PVOID context, CM_NOTIFY_ACTION action, PCM_NOTIFY_EVENT_DATA,
                                DWORD)
{
    if (action == CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL || action == CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL)
        static_cast<UsbDeviceNotifier *>(context)->wake();
    return ERROR_SUCCESS;
}

std::chrono::steady_clock::time_point deadlineAfter(int ms)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    if (ms <= 0)
        return now;
    const auto span = std::chrono::milliseconds(ms);
    return now > Clock::time_point::max() - span ? Clock::time_point::max() : now + span;
}

} // namespace

UsbDeviceNotifier::~UsbDeviceNotifier()
{
    stop();
    if (heartbeat_.joinable())
        std::terminate();
}

bool UsbDeviceNotifier::start(std::function<void()> callback)
{
    if (running_.load())
        return true;
    setCallback(std::move(callback));
    running_.store(true);
    registered_ = registerNotification();
    if (!registered_)
        UsbLog::warning("no USB device notifications on this system; falling back to polling");
    heartbeat_ = std::thread(&UsbDeviceNotifier::heartbeat, this);
    return true;
}

bool UsbDeviceNotifier::registerNotification()
{
    const RegisterNotification registerNotification = registerFunction();
    if (!registerNotification) {
        UsbLog::debug("this Windows has no CM_Register_Notification");
        return false;
    }
    CM_NOTIFY_FILTER filter;
    std::memset(&filter, 0, sizeof filter);
    filter.cbSize = sizeof filter;
    filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
    filter.u.DeviceInterface.ClassGuid = GUID_DEVINTERFACE_USB_DEVICE;
    HCMNOTIFICATION handle = nullptr;
    const CONFIGRET result = registerNotification(&filter, this, onCmNotification, &handle);
    if (result != CR_SUCCESS) {
        UsbLog::debug("CM_Register_Notification failed: " + std::to_string(result));
        return false;
    }
    registration_ = handle;
    UsbLog::debug("watching USB device interface arrivals");
    return true;
}

void UsbDeviceNotifier::stop()
{
    if (!running_.exchange(false))
        return;
    if (registration_) {
        if (const UnregisterNotification unregisterNotification = unregisterFunction())
            unregisterNotification(static_cast<HCMNOTIFICATION>(registration_));
        registration_ = nullptr;
    }
    registered_ = false;
    // Taking the lock orders this broadcast after any sleeper's check of running_.
    { std::lock_guard<std::mutex> hold(lock_); }
    cond_.notify_all();
    heartbeat_.join();
    setCallback(nullptr);
}

void UsbDeviceNotifier::setCallback(std::function<void()> callback)
{
    std::lock_guard<std::mutex> hold(callbackLock_);
    callback_ = std::move(callback);
}

bool UsbDeviceNotifier::wait(int ms)
{
    std::unique_lock<std::mutex> hold(lock_);
    const auto deadline = deadlineAfter(ms);
    bool changed = false;
    while (running_.load()) {
        if (changes_.load() != seen_) {
            changed = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        // Wake-ups, the heartbeat's included, only make the loop look again.
        cond_.wait_until(hold, deadline);
    }
    seen_ = changes_.load();
    return changed && running_.load();
}

void UsbDeviceNotifier::wake()
{
    changes_.fetch_add(1);
    cond_.notify_all();
    // A wake by hand may race the owner's stop and start: the callback is copied under its lock and
    // called outside it.
    std::function<void()> callback;
    {
        std::lock_guard<std::mutex> hold(callbackLock_);
        callback = callback_;
    }
    if (callback)
        callback();
}

void UsbDeviceNotifier::heartbeat()
{
    while (running_.load()) {
        std::unique_lock<std::mutex> hold(lock_);
        const auto until = std::chrono::steady_clock::now() + heartbeatPeriod;
        while (running_.load() && std::chrono::steady_clock::now() < until)
            cond_.wait_until(hold, until);
        if (!running_.load())
            return;
        hold.unlock();
        cond_.notify_all();
    }
}

} // namespace Vymora
