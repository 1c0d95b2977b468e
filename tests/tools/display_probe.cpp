// A separate process on the simulated machine's displays, for the black-box tests of the machine
// files: it prints the display configuration, applies an arrangement, or watches what Windows
// pushes to a window.
//   query            one JSON line: the paths (active first) with their groups, modes and targets
//   extend N         puts path N of all paths on the desktop in a clone group of its own; prints the result
//   watch [--leak]   a top-level window registered for the lid; prints "ready", then a line per
//                    notice ("displaychange WxH", "lid open|shut", "resume N"), until standard
//                    input closes; with --leak it leaves the registration behind
#include "winapi.h"
#include "winshim/machine/MachineJson.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

using winshim::Json;

namespace {

constexpr UINT32 allPaths = QDC_ALL_PATHS | QDC_VIRTUAL_MODE_AWARE;

struct Config {
    std::vector<DISPLAYCONFIG_PATH_INFO> paths;
    std::vector<DISPLAYCONFIG_MODE_INFO> modes;
};

bool query(Config &c)
{
    UINT32 pathCount = 0, modeCount = 0;
    if (GetDisplayConfigBufferSizes(allPaths, &pathCount, &modeCount) != ERROR_SUCCESS)
        return false;
    c.paths.resize(pathCount);
    c.modes.resize(modeCount);
    if (QueryDisplayConfig(allPaths, &pathCount, c.paths.data(), &modeCount, c.modes.data(), nullptr) != ERROR_SUCCESS)
        return false;
    c.paths.resize(pathCount);
    c.modes.resize(modeCount);
    return true;
}

std::string narrow(const WCHAR *text)
{
    std::string out;
    for (; *text; ++text)
        out += char(*text);
    return out;
}

Json describe(const Config &c, const DISPLAYCONFIG_PATH_INFO &path)
{
    DISPLAYCONFIG_TARGET_DEVICE_NAME target{};
    target.header = {DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME, sizeof target, path.targetInfo.adapterId,
                     path.targetInfo.id};
    DisplayConfigGetDeviceInfo(&target.header);
    DISPLAYCONFIG_SOURCE_DEVICE_NAME source{};
    source.header = {DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME, sizeof source, path.sourceInfo.adapterId,
                     path.sourceInfo.id};
    DisplayConfigGetDeviceInfo(&source.header);
    Json entry{{"active", (path.flags & DISPLAYCONFIG_PATH_ACTIVE) != 0},
               {"technology", target.outputTechnology},
               {"monitor", narrow(target.monitorDevicePath)},
               {"name", narrow(source.viewGdiDeviceName)}};
    if (!(path.flags & DISPLAYCONFIG_PATH_ACTIVE))
        return entry;
    const DISPLAYCONFIG_SOURCE_MODE &mode = c.modes.at(path.sourceInfo.sourceModeInfoIdx).sourceMode;
    entry["group"] = path.sourceInfo.cloneGroupId;
    entry["x"] = mode.position.x;
    entry["y"] = mode.position.y;
    entry["width"] = mode.width;
    entry["height"] = mode.height;
    return entry;
}

int printQuery()
{
    Config c;
    if (!query(c))
        return 1;
    Json paths = Json::array();
    for (const DISPLAYCONFIG_PATH_INFO &path : c.paths)
        paths.push_back(describe(c, path));
    std::printf("%s\n", winshim::dumpJson(Json{{"paths", paths}}).c_str());
    return 0;
}

int extend(size_t index)
{
    Config c;
    if (!query(c) || index >= c.paths.size())
        return 1;
    UINT32 groups = 0;
    std::vector<DISPLAYCONFIG_PATH_INFO> wanted;
    for (const DISPLAYCONFIG_PATH_INFO &path : c.paths)
        if (path.flags & DISPLAYCONFIG_PATH_ACTIVE)
            groups = std::max<UINT32>(groups, path.sourceInfo.cloneGroupId + 1);
    for (size_t i = 0; i < c.paths.size(); ++i) {
        DISPLAYCONFIG_PATH_INFO path = c.paths[i];
        if (i == index) {
            path.flags |= DISPLAYCONFIG_PATH_ACTIVE;
            path.sourceInfo.cloneGroupId = groups;
        }
        if (!(path.flags & DISPLAYCONFIG_PATH_ACTIVE))
            continue;
        path.sourceInfo.sourceModeInfoIdx = DISPLAYCONFIG_PATH_SOURCE_MODE_IDX_INVALID;
        path.targetInfo.modeInfoIdx = DISPLAYCONFIG_PATH_MODE_IDX_INVALID;
        wanted.push_back(path);
    }
    const LONG result =
        SetDisplayConfig(UINT32(wanted.size()), wanted.data(), 0, nullptr,
                         SDC_APPLY | SDC_USE_SUPPLIED_DISPLAY_CONFIG | SDC_ALLOW_CHANGES | SDC_VIRTUAL_MODE_AWARE);
    std::printf("SetDisplayConfig %d\n", int(result));
    return result == ERROR_SUCCESS ? 0 : 1;
}

void say(const std::string &line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

LRESULT CALLBACK watchProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DISPLAYCHANGE)
        say("displaychange " + std::to_string(lParam & 0xFFFF) + "x" + std::to_string((lParam >> 16) & 0xFFFF));
    if (message == WM_POWERBROADCAST && (wParam == PBT_APMRESUMESUSPEND || wParam == PBT_APMRESUMEAUTOMATIC))
        say("resume " + std::to_string(wParam));
    if (message == WM_POWERBROADCAST && wParam == PBT_POWERSETTINGCHANGE) {
        const auto *setting = reinterpret_cast<const POWERBROADCAST_SETTING *>(lParam);
        DWORD state = 0;
        std::memcpy(&state, setting->Data, sizeof state);
        say(std::string("lid ") + (state ? "open" : "shut"));
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

bool inputClosed()
{
    pollfd in{0, POLLIN, 0};
    char byte;
    return poll(&in, 1, 0) > 0 && read(0, &byte, 1) <= 0;
}

int watch(bool leak)
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = watchProc;
    windowClass.lpszClassName = VY_W("DisplayProbe");
    RegisterClassExW(&windowClass);
    HWND window = CreateWindowExW(0, VY_W("DisplayProbe"), VY_W(""), 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    HPOWERNOTIFY lid =
        RegisterPowerSettingNotification(window, &GUID_LIDSWITCH_STATE_CHANGE, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (!window || !lid)
        return 1;
    say("ready");
    while (!inputClosed()) {
        MSG message{};
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
        usleep(5000);
    }
    if (!leak)
        UnregisterPowerSettingNotification(lid);
    DestroyWindow(window);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "query")
        return printQuery();
    if (command == "extend" && argc > 2)
        return extend(size_t(std::atoi(argv[2])));
    if (command == "watch")
        return watch(argc > 2 && !std::strcmp(argv[2], "--leak"));
    std::fprintf(stderr, "usage: vy_display_probe query | extend N | watch [--leak]\n");
    return 2;
}
