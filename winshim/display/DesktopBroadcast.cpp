#include "winshim/display/DesktopBroadcast.h"

#include "winshim/display/SimDesktop.h"
#include "winshim/display/WinDisplayConfig.h"
#include "winshim/machine/Machine.h"
#include "winshim/power/PowerRecipients.h"
#include "winshim/windows/WindowTable.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace winshim {

namespace {

// What this process last told its windows, so that each change is told once.
struct Seen {
    std::mutex lock;
    std::string desktop;
    bool lidOpen = true;
    int64_t resumes = 0;
};

Seen &seen()
{
    static Seen *instance = new Seen;
    return *instance;
}

std::string desktopOf(const std::vector<SimMonitor> &monitors)
{
    Json desktop = Json::array();
    for (const SimMonitor &m : monitors)
        desktop.push_back(Json{m.name, m.attached, m.primary, m.x, m.y, m.width, m.height, m.rotation});
    return dumpJson(desktop);
}

// The settings a lid notice points at: never freed, since a queued notice may wait a while.
const POWERBROADCAST_SETTING *lidSetting(bool open)
{
    alignas(4) static unsigned char settings[2][24];
    static std::once_flag made;
    std::call_once(made, [] {
        for (DWORD state = 0; state < 2; ++state) {
            const DWORD length = sizeof(DWORD);
            std::memcpy(settings[state], &GUID_LIDSWITCH_STATE_CHANGE, sizeof(GUID));
            std::memcpy(settings[state] + 16, &length, sizeof length);
            std::memcpy(settings[state] + 20, &state, sizeof state);
        }
    });
    return reinterpret_cast<const POWERBROADCAST_SETTING *>(settings[open ? 1 : 0]);
}

void sendDisplayChange(const std::vector<SimMonitor> &monitors)
{
    // The primary display's size: the one flagged primary, else the one at the origin.
    int width = 0, height = 0;
    for (const SimMonitor &m : monitors) {
        if (m.attached && (m.primary || (width == 0 && m.x == 0 && m.y == 0))) {
            width = m.width;
            height = m.height;
        }
    }
    const LPARAM size = LPARAM((uint32_t(height) << 16) | uint32_t(width & 0xFFFF));
    for (HWND window : topLevelWindows())
        deliverBroadcast(window, WM_DISPLAYCHANGE, 32, size);
}

void sendResume()
{
    for (HWND window : powerRecipients(false)) {
        PostMessageW(window, WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0);
        PostMessageW(window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
    }
}

// The machine file changed: tell what changed since this process last looked.
void machineChanged()
{
    std::vector<SimMonitor> monitors;
    bool desktopChanged, lidChanged, resumed, open;
    {
        // Read under the lock, so that a change this process is making is either all seen or not yet.
        Seen &s = seen();
        std::lock_guard<std::mutex> hold(s.lock);
        monitors = simMonitors();
        const std::string desktop = desktopOf(monitors);
        open = lidOpen();
        const int64_t resumes = intOf(machineSetting("resume"));
        desktopChanged = desktop != s.desktop;
        lidChanged = open != s.lidOpen;
        resumed = resumes > s.resumes;
        s.desktop = desktop;
        s.lidOpen = open;
        s.resumes = resumes;
    }
    if (lidChanged)
        for (HWND window : powerRecipients(true))
            postLidState(window, open);
    if (resumed)
        sendResume();
    if (desktopChanged)
        sendDisplayChange(monitors);
}

} // namespace

void watchDesktopBroadcasts()
{
    // One watch, on the machine file named now; a program names one, a test program one per case.
    static std::mutex lock;
    static std::string watched;
    static int watch = 0;
    const char *path = std::getenv("WINSHIM_MACHINE");
    const std::string now = path ? path : "";
    std::lock_guard<std::mutex> hold(lock);
    if (watch && now == watched)
        return;
    if (watch)
        unwatchMachine(watch);
    {
        Seen &s = seen();
        std::lock_guard<std::mutex> holdSeen(s.lock);
        s.desktop = desktopOf(simMonitors());
        s.lidOpen = lidOpen();
        s.resumes = intOf(machineSetting("resume"));
    }
    watched = now;
    watch = watchMachine(machineChanged);
}

bool changeDesktop(const std::function<bool()> &change)
{
    std::vector<SimMonitor> monitors;
    {
        Seen &s = seen();
        std::lock_guard<std::mutex> hold(s.lock);
        if (!change())
            return false;
        monitors = simMonitors();
        s.desktop = desktopOf(monitors);
    }
    sendDisplayChange(monitors);
    return true;
}

bool lidOpen()
{
    return textOf(machineSetting("lid"), "open") != "shut";
}

void postLidState(HWND window, bool open)
{
    PostMessageW(window, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, reinterpret_cast<LPARAM>(lidSetting(open)));
}

} // namespace winshim
