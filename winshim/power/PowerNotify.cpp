/*
 * Keeps this process's power-setting registrations and tells which windows they name. Registering
 * checks the arguments, stores the entry under a new handle and counts it for the machine;
 * unregistering erases it and counts it off again. powerRecipients reads the same map, and one
 * mutex guards the map and the next handle value.
 */
#include "winshim/power/PowerRecipients.h"

#include "winshim/display/DesktopBroadcast.h"
#include "winshim/machine/Machine.h"
#include "winshim/machine/MachineWatcher.h"
#include "winshim/windows/WindowTable.h"

#include <cstdlib>
#include <map>
#include <mutex>

const GUID GUID_LIDSWITCH_STATE_CHANGE = {0xBA3E0F4D, 0xB817, 0x4094, {0xA2, 0xD1, 0xD5, 0x63, 0x79, 0xE6, 0xA0, 0xF3}};

namespace {

struct Registration {
    HWND window;
    GUID setting;
};

struct Registrations {
    std::mutex lock;
    std::map<uintptr_t, Registration> live;
    // Goes up by four and is not set back (0x5100, 0x5104, 0x5108), so a handle already
    // unregistered does not match a later registration.
    uintptr_t next = 0x5100;
};

Registrations &registrations()
{
    // Never deleted, so the mutex and map remain usable by threads that still run while static
    // objects are destroyed at exit.
    static Registrations *instance = new Registrations;
    return *instance;
}

// observed.power.registrations: what every process registered and has not unregistered.
void countLive(int64_t n)
{
    const char *path = std::getenv("WINSHIM_MACHINE");
    // Without a machine file there is nowhere to count, and the call does nothing.
    if (path && *path)
        winshim::MachineWatcher::instance().count(path, {"power", "registrations"}, n);
}

bool faulted(const char *api)
{
    winshim::Json fault;
    if (!winshim::takeFault(api, fault))
        return false;
    SetLastError(DWORD(winshim::intOf(winshim::member(fault, "lastError"), ERROR_INVALID_PARAMETER)));
    return true;
}

} // namespace

namespace winshim {

std::vector<HWND> powerRecipients(bool lidOnly)
{
    Registrations &r = registrations();
    std::lock_guard<std::mutex> hold(r.lock);
    std::vector<HWND> found;
    for (const auto &entry : r.live) {
        const Registration &reg = entry.second;
        if (lidOnly && !(reg.setting == GUID_LIDSWITCH_STATE_CHANGE))
            continue;
        // A window registered several times is listed once, at the place of its oldest matching
        // registration, since the map is ordered by rising handle.
        bool listed = false;
        for (HWND w : found)
            listed = listed || w == reg.window;
        if (!listed)
            found.push_back(reg.window);
    }
    return found;
}

} // namespace winshim

HPOWERNOTIFY WINAPI RegisterPowerSettingNotification(HANDLE recipient, LPCGUID powerSettingGuid, DWORD flags)
{
    HWND window = static_cast<HWND>(recipient);
    if (!powerSettingGuid || flags != DEVICE_NOTIFY_WINDOW_HANDLE || !winshim::windowExists(window)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (faulted("RegisterPowerSettingNotification"))
        return nullptr;
    winshim::watchDesktopBroadcasts();
    uintptr_t handle = 0;
    {
        // This block ends before countLive and postLidState, so neither runs with the mutex held.
        Registrations &r = registrations();
        std::lock_guard<std::mutex> hold(r.lock);
        handle = r.next;
        r.next += 4;
        r.live[handle] = Registration{window, *powerSettingGuid};
    }
    countLive(1);
    // A registration for another setting is stored and counted, but gets no first message here.
    if (*powerSettingGuid == GUID_LIDSWITCH_STATE_CHANGE)
        winshim::postLidState(window, winshim::lidOpen());
    return reinterpret_cast<HPOWERNOTIFY>(handle);
}

BOOL WINAPI UnregisterPowerSettingNotification(HPOWERNOTIFY handle)
{
    Registrations &r = registrations();
    {
        std::lock_guard<std::mutex> hold(r.lock);
        // Erasing an unknown or already erased handle removes nothing and returns here, so each
        // registration is counted off once at most.
        if (!r.live.erase(reinterpret_cast<uintptr_t>(handle))) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    countLive(-1);
    return TRUE;
}
