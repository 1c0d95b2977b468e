/*
 * Keeps the life of one virtual monitor in the machine's JSON: an accepted offer of modes attaches
 * it, and it then enters "monitors" at once, after a delay or not at all. driverControl takes the
 * requests while a device runs the driver; setting modes and detaching work inside updateMachine,
 * so each reply matches the state it was built from. A delayed join is stored as "attachAt" and
 * carried out by joinDueDriverMonitor, called from a timer thread or by a display reader,
 * whichever comes first. Detaching, a stopped device and a restart all go through forgetMonitor.
 */
#include "winshim/idd/SimDisplayDriver.h"

#include "winshim/cfgmgr/DeviceTree.h"
#include "winshim/idd/DriverBytes.h"
#include "winshim/machine/Machine.h"
#include "winshim/objects/HandleTable.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

namespace winshim {

namespace {

constexpr uint32_t defaultProtocol = 2;
constexpr uint32_t defaultTargetId = 0x2400;
constexpr uint32_t defaultAdapter = 0x1DD0;
constexpr uint32_t externalTechnology = 10; // DisplayPort, external
constexpr int defaultWidth = 1920;
constexpr int defaultHeight = 1080;
constexpr DWORD genericFailure = 31;
constexpr DWORD deviceNotConnected = 1167;
constexpr DWORD invalidFunction = 1;

// What a handle of the driver holds, so that DeviceIoControl tells it from a file's.
char driverTag;

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool isDriverMonitor(const Json &entry)
{
    return boolOf(member(entry, "driver"));
}

void removeDriverMonitors(Json &machine)
{
    if (!member(machine, "monitors").is_array())
        return;
    Json &monitors = machine["monitors"];
    monitors.erase(std::remove_if(monitors.begin(), monitors.end(), isDriverMonitor), monitors.end());
}

// Clears the state and keeps the settings beside it, such as "protocol" and "attachDelay". Erasing
// "attachAt" also cancels a join still to come, as joinDue then finds no number.
void forgetMonitor(Json &machine)
{
    Json &vd = machine["virtualDisplay"];
    if (!vd.is_object())
        vd = Json::object();
    vd["attached"] = false;
    vd.erase("modes");
    vd.erase("preferred");
    vd.erase("attachAt");
    removeDriverMonitors(machine);
}

// The preferred mode of the offer, width and height.
std::pair<int, int> preferredMode(const Json &vd)
{
    const Json &modes = member(vd, "modes");
    const int64_t preferred = intOf(member(vd, "preferred"));
    if (!modes.is_array() || preferred < 0 || size_t(preferred) >= modes.size())
        return {defaultWidth, defaultHeight};
    const Json &mode = modes[size_t(preferred)];
    if (!mode.is_array() || mode.size() < 2)
        return {defaultWidth, defaultHeight};
    return {int(intOf(mode[0], defaultWidth)), int(intOf(mode[1], defaultHeight))};
}

// The lowest "\\.\DISPLAYn" that no monitor has.
std::string freeDisplayName(const Json &monitors)
{
    std::set<std::string> names;
    int index = 0;
    // The default name is built for every entry, named or not, so index follows the position: an
    // unnamed third entry counts as \\.\DISPLAY3.
    for (const Json &entry : elements(monitors))
        names.insert(textOf(member(entry, "name"), "\\\\.\\DISPLAY" + std::to_string(++index)));
    for (int number = 1;; ++number) {
        const std::string name = "\\\\.\\DISPLAY" + std::to_string(number);
        if (!names.count(name))
            return name;
    }
}

// Both members default to true. Monitors of 1920 at x 0 and 2560 at x 1920 give 4480; with none on
// the desktop, or all of them left of the origin, it is 0.
int rightEdge(const Json &monitors)
{
    int right = 0;
    for (const Json &entry : elements(monitors)) {
        const bool onDesktop = boolOf(member(entry, "attached"), true) && boolOf(member(entry, "connected"), true);
        if (onDesktop)
            right = std::max(right, int(intOf(member(entry, "x")) + intOf(member(entry, "width"), 1920)));
    }
    return right;
}

// The monitor joins the desktop to the right of the others, at its preferred mode, as Windows
// extends the desktop onto a monitor it has not seen before.
void joinMonitor(const Json &vd, Json &monitors)
{
    const std::pair<int, int> mode = preferredMode(vd);
    // joinIfDue has removed the driver's earlier entry by now, so that entry neither holds a
    // display name nor pushes the new one further right.
    Json entry = {{"driver", true},
                  {"name", freeDisplayName(monitors)},
                  {"description", "Virtual Display"},
                  {"devicePath", "\\\\?\\DISPLAY#VDD0001#1&2b3c4d5e&0&UID256#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}"},
                  {"adapter", intOf(member(vd, "adapter"), defaultAdapter)},
                  {"targetId", intOf(member(vd, "targetId"), defaultTargetId)},
                  {"sourceId", 0},
                  {"technology", externalTechnology},
                  {"x", rightEdge(monitors)},
                  {"y", 0},
                  {"width", mode.first},
                  {"height", mode.second},
                  {"preferredWidth", mode.first},
                  {"preferredHeight", mode.second},
                  {"dpi", 96},
                  {"attached", true},
                  {"primary", false}};
    const std::string framebuffer = textOf(member(vd, "framebuffer"));
    if (!framebuffer.empty())
        entry["framebuffer"] = framebuffer;
    monitors.push_back(entry);
}

bool joinDue(const Json &vd, int64_t now)
{
    const Json &at = member(vd, "attachAt");
    return boolOf(member(vd, "attached")) && at.is_number() && intOf(at) <= now;
}

// Inside a change: the monitor joins when it is due; true when it did.
bool joinIfDue(Json &machine, const Json &monitorsNow, int64_t now)
{
    Json &vd = machine["virtualDisplay"];
    if (!vd.is_object() || !joinDue(vd, now))
        return false;
    Json &monitors = machine["monitors"];
    // Without an array of its own the machine takes the list read before the change, so those
    // monitors are not lost when the driver's is added.
    if (!monitors.is_array())
        monitors = monitorsNow;
    removeDriverMonitors(machine);
    joinMonitor(vd, monitors);
    // The timer and the readers may both come here; without its due time the second finds nothing
    // to do.
    vd.erase("attachAt");
    return true;
}

// Sleeps on a detached thread so that the request returns at once. The path is copied and compared
// again after the sleep, so the thread does nothing once the process has turned to another
// machine.
void joinLater(int64_t delayMs)
{
    const char *path = std::getenv("WINSHIM_MACHINE");
    const std::string machine = path ? path : "";
    std::thread([machine, delayMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        const char *now = std::getenv("WINSHIM_MACHINE");
        if (now && machine == now)
            joinDueDriverMonitor();
    }).detach();
}

// The words are the protocol at 0, the result at 4, the target at 20 and the adapter at 24, with
// zeros elsewhere. The result is 1 for accepted modes or an attached monitor, otherwise 0.
std::vector<uint8_t> replyOf(const Json &vd, uint32_t result)
{
    std::vector<uint8_t> reply(driverReplySize, 0);
    putU32(reply, 0, uint32_t(intOf(member(vd, "protocol"), defaultProtocol)));
    putU32(reply, 4, result);
    putU32(reply, 20, uint32_t(intOf(member(vd, "targetId"), defaultTargetId)));
    putU32(reply, 24, uint32_t(intOf(member(vd, "adapter"), defaultAdapter)));
    return reply;
}

// The size is settled before a word is read. A request is 16 bytes of header, with the count at 4
// and the preferred index at 8, and room for 32 modes of 16 bytes: 16 + 32 * 16 = 528. Unused
// entries are not looked at.
bool validModes(const uint8_t *input, DWORD inputSize)
{
    if (!input || inputSize != driverSetModesSize)
        return false;
    const uint32_t count = u32At(input, 4);
    if (count == 0 || count > driverMaxModes || u32At(input, 8) >= count)
        return false;
    for (uint32_t i = 0; i < count; ++i)
        if (u32At(input, 16 + 16 * i) == 0 || u32At(input, 20 + 16 * i) == 0)
            return false;
    return true;
}

// Inside a change: the offer taken; the monitor attaches, or takes the new preferred mode when it
// is attached already. Returns the delay before it joins the desktop (negative: not now).
int64_t takeModes(Json &machine, const uint8_t *input, const Json &monitorsNow)
{
    Json &vd = machine["virtualDisplay"];
    const uint32_t count = u32At(input, 4);
    Json modes = Json::array();
    for (uint32_t i = 0; i < count; ++i)
        modes.push_back(Json{u32At(input, 16 + 16 * i), u32At(input, 20 + 16 * i)});
    vd["modes"] = modes;
    vd["preferred"] = u32At(input, 8);
    // An attached monitor keeps its size and place and only its preferred mode changes. If its
    // join is still to come, "attachAt" stands and the join will use the new offer.
    if (boolOf(member(vd, "attached"))) {
        const std::pair<int, int> mode = preferredMode(vd);
        if (!member(machine, "monitors").is_array())
            return -1;
        for (Json &entry : machine["monitors"])
            if (isDriverMonitor(entry)) {
                entry["preferredWidth"] = mode.first;
                entry["preferredHeight"] = mode.second;
            }
        return -1;
    }
    vd["attached"] = true;
    const int64_t delay = intOf(member(vd, "attachDelay"));
    if (delay < 0)
        return -1;
    const int64_t now = nowMs();
    // Written even for a delay of 0, because joinIfDue acts on it; the same now makes it due at
    // once.
    vd["attachAt"] = now + delay;
    if (delay == 0)
        joinIfDue(machine, monitorsNow, now);
    return delay;
}

// A malformed request fails with an error. Refused modes or another protocol version still
// succeed, with 0 as the reply's result and the earlier offer kept.
bool setModes(const uint8_t *input, DWORD inputSize, std::vector<uint8_t> &reply, DWORD &error)
{
    if (!validModes(input, inputSize)) {
        error = ERROR_INVALID_PARAMETER;
        return false;
    }
    const Json monitorsNow = machineSetting("monitors");
    int64_t delay = -1;
    const bool written = updateMachine([&](Json &machine) {
        Json &vd = machine["virtualDisplay"];
        if (!vd.is_object())
            vd = Json::object();
        const bool accepted = !boolOf(member(vd, "refuseModes"))
            && u32At(input, 0) == uint32_t(intOf(member(vd, "protocol"), defaultProtocol));
        if (accepted)
            delay = takeModes(machine, input, monitorsNow);
        reply = replyOf(vd, accepted ? 1 : 0);
    });
    if (!written) {
        error = genericFailure;
        return false;
    }
    // Started after the change is written, so the timer finds "attachAt" in place. A delay of 0
    // has been dealt with already.
    if (delay > 0)
        joinLater(delay);
    return true;
}

bool detach(std::vector<uint8_t> &reply, DWORD &error)
{
    const bool written = updateMachine([&](Json &machine) {
        forgetMonitor(machine);
        reply = replyOf(machine["virtualDisplay"], 0);
    });
    error = written ? ERROR_SUCCESS : genericFailure;
    return written;
}

void status(std::vector<uint8_t> &reply)
{
    const Json vd = machineSetting("virtualDisplay");
    reply = replyOf(vd, boolOf(member(vd, "attached")) ? 1 : 0);
}

bool control(DWORD code, const uint8_t *input, DWORD inputSize, std::vector<uint8_t> &reply, DWORD &error)
{
    switch (code) {
    case driverSetModes: return setModes(input, inputSize, reply, error);
    case driverDetach: return detach(reply, error);
    case driverStatus: status(reply); return true;
    default: error = invalidFunction; return false;
    }
}

} // namespace

void settleDisplayDriver(Json &machine)
{
    if (!displayDriverRunning(member(machine, "devices")))
        forgetMonitor(machine);
}

void restartDisplayDriver(Json &machine)
{
    forgetMonitor(machine);
}

void joinDueDriverMonitor()
{
    const int64_t now = nowMs();
    // Looked at outside a change first, so a reader's call writes nothing when no join is due.
    // joinIfDue looks again inside, since another caller may have joined the monitor meanwhile.
    if (!joinDue(machineSetting("virtualDisplay"), now))
        return;
    const Json monitorsNow = machineSetting("monitors");
    updateMachine([&](Json &machine) { joinIfDue(machine, monitorsNow, now); });
}

bool openDriverInterface(const WCHAR *path, HANDLE &handle)
{
    const std::string wanted = narrow(path);
    const Json devices = machineSetting("devices");
    for (const Json &device : elements(devices)) {
        for (const Json &iface : elements(member(device, "interfaces"))) {
            if (lowerText(textOf(member(iface, "class"))) != guidText(driverInterfaceGuid)
                || !sameText(textOf(member(iface, "path")), wanted))
                continue;
            // Asked for only once the path has matched, so a fault for CreateFileW is not taken
            // here on behalf of an ordinary file.
            Json fault;
            if (takeFault("CreateFileW", fault)) {
                SetLastError(DWORD(intOf(member(fault, "lastError"), ERROR_ACCESS_DENIED)));
                handle = INVALID_HANDLE_VALUE;
                return true;
            }
            // The path is the driver's although the device cannot be opened, so the answer is true
            // with a failed handle; false would make the caller treat it as a file path.
            if (!devicePresent(device) || intOf(member(device, "problem")) != 0) {
                SetLastError(ERROR_FILE_NOT_FOUND);
                handle = INVALID_HANDLE_VALUE;
                return true;
            }
            handle = addHandle(HandleKind::File, -1, &driverTag);
            if (!handle)
                handle = INVALID_HANDLE_VALUE;
            return true;
        }
    }
    return false;
}

bool isDriverHandle(HANDLE handle)
{
    HandleEntry entry;
    return findHandle(handle, HandleKind::File, entry) && entry.object == &driverTag;
}

bool driverControl(DWORD code, const uint8_t *input, DWORD inputSize, std::vector<uint8_t> &reply, DWORD &error)
{
    error = ERROR_SUCCESS;
    // Checked at each request, because a handle opened earlier stays a driver handle after the
    // device has stopped.
    if (!displayDriverRunning(machineSetting("devices"))) {
        error = deviceNotConnected;
        return false;
    }
    if (!control(code, input, inputSize, reply, error))
        return false;
    // A driver of another build may answer with a reply of another length.
    reply.resize(size_t(intOf(member(machineSetting("virtualDisplay"), "replyLength"), driverReplySize)), 0);
    return true;
}

} // namespace winshim
