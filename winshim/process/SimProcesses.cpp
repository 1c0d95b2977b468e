/*
 * Keeps simulated processes as entries of the machine file's "simulatedProcesses" array and lets
 * handles name them by id. A process runs as long as its entry has no exit code, so ending one
 * adds that member and leaves the entry for later lookups. A handle carries just the id, and the
 * entry is looked up afresh whenever it is needed. Ending a process first writes its saved
 * registry values and then changes the machine file.
 */
#include "winshim/process/SimProcesses.h"

#include "winshim/machine/Machine.h"
#include "winshim/objects/HandleTable.h"
#include "winshim/registry/RegistryStore.h"

#include <algorithm>
#include <cstdint>

namespace winshim {

namespace {

DWORD pidOf(const Json &entry)
{
    return DWORD(intOf(member(entry, "pid")));
}

bool running(const Json &entry)
{
    // The lookup of an unknown pid gives null, so the object test makes such a pid count as not
    // running.
    return entry.is_object() && member(entry, "exitCode").is_null();
}

// Merges values (registry form) into the registry, keys and names matched ignoring case.
LSTATUS saveValues(const Json &values)
{
    return registry::change([&](Json &reg) {
        for (auto key = values.begin(); key != values.end(); ++key) {
            std::string listedKey = key.key();
            // listedKey keeps the spelling given here unless the registry already lists the key in
            // another case, so no second key differing only in case appears.
            registry::listedName(reg, key.key(), listedKey);
            Json &target = reg[listedKey];
            if (!target.is_object())
                target = Json::object();
            for (auto value = key.value().begin(); value != key.value().end(); ++value) {
                std::string listedValue = value.key();
                registry::listedName(target, value.key(), listedValue);
                target[listedValue] = value.value();
            }
        }
        return LSTATUS(ERROR_SUCCESS);
    });
}

} // namespace

Json simulatedProcess(DWORD pid)
{
    const Json listed = machineSetting("simulatedProcesses");
    for (const Json &entry : elements(listed))
        if (pidOf(entry) == pid)
            return entry;
    return Json();
}

bool simulatedRunning(DWORD pid)
{
    return running(simulatedProcess(pid));
}

std::vector<Json> runningSimulatedProcesses()
{
    std::vector<Json> found;
    const Json listed = machineSetting("simulatedProcesses");
    for (const Json &entry : elements(listed))
        if (running(entry))
            found.push_back(entry);
    return found;
}

HANDLE openSimulatedProcess(DWORD pid, DWORD access)
{
    // One shared bit is enough to refuse: denied 0x0001 refuses a request for 0x1001. A request
    // for no access at all passes.
    const DWORD denied = DWORD(intOf(member(simulatedProcess(pid), "deniedAccess")));
    if (denied & access) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // The id itself is stored in the pointer-sized object field, which therefore must not be
    // dereferenced or freed; -1 stands for no descriptor.
    return addHandle(HandleKind::SimulatedProcess, -1, reinterpret_cast<void *>(intptr_t(pid)));
}

bool simulatedHandlePid(HANDLE handle, DWORD &pid)
{
    HandleEntry entry;
    if (!findHandle(handle, HandleKind::SimulatedProcess, entry))
        return false;
    pid = DWORD(reinterpret_cast<intptr_t>(entry.object));
    return true;
}

bool endSimulatedProcess(DWORD pid, DWORD code)
{
    const Json entry = simulatedProcess(pid);
    if (boolOf(member(entry, "refuseTerminate"))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // Ending an ended process succeeds and keeps its first exit code.
    if (!running(entry))
        return true;
    const Json saves = member(entry, "savesOnExit");
    if (saves.is_object())
        saveValues(saves);
    updateMachine([&](Json &machine) {
        // Tested again inside the update, because the entry above was read before it began.
        for (Json &listed : machine["simulatedProcesses"])
            if (pidOf(listed) == pid && running(listed))
                listed["exitCode"] = code;
    });
    observe("processes", Json{{"call", "TerminateProcess"}, {"pid", pid}, {"exitCode", code}});
    return true;
}

DWORD startSimulatedProcess(const std::string &image, const std::string &user, DWORD session)
{
    DWORD pid = firstSimulatedPid;
    updateMachine([&](Json &machine) {
        Json &list = machine["simulatedProcesses"];
        if (!list.is_array())
            list = Json::array();
        // Ended entries count too, so their ids are not handed out again: an empty list gives
        // 5000000, the next start 5000004.
        for (const Json &listed : list)
            pid = std::max(pid, pidOf(listed) + 4);
        list.push_back(Json{{"pid", pid}, {"image", image}, {"session", session}, {"user", user}});
    });
    return pid;
}

} // namespace winshim
