/*
 * Builds a process list once, when the snapshot is created, and then hands it out entry by entry.
 * The handle table holds the Snapshot object behind the handle, and the First and Next calls share
 * one cursor inside it. Processes that start or end later do not change a list already taken.
 */
#include "winshim/process/WinToolhelp.h"

#include "winshim/base/Utf.h"
#include "winshim/machine/Machine.h"
#include "winshim/objects/HandleTable.h"
#include "winshim/process/ProcessTable.h"
#include "winshim/process/SimProcesses.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace {

// The cursor belongs to the snapshot, not to the caller: two loops over the same handle take
// entries from each other.
struct Snapshot {
    std::vector<PROCESSENTRY32W> entries;
    size_t next = 0;
};

PROCESSENTRY32W entryOf(DWORD pid, DWORD parent, const std::string &name)
{
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    entry.th32ProcessID = pid;
    entry.th32ParentProcessID = parent;
    entry.cntThreads = 1;
    // One place is left for the terminating null, which the copy below includes; a longer name is
    // cut.
    const std::u16string wide = winshim::toUtf16(name).substr(0, MAX_PATH - 1);
    std::memcpy(entry.szExeFile, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
    return entry;
}

// The file name of a real process's program, else its command name; the parent from its status.
bool realEntry(const char *pid, PROCESSENTRY32W &entry)
{
    const std::string folder = std::string("/proc/") + pid;
    char path[4096] = {};
    // The link cannot be read for kernel threads or, often, for other users' processes; the
    // command name serves then.
    const ssize_t length = readlink((folder + "/exe").c_str(), path, sizeof path - 1);
    std::string name;
    if (length > 0) {
        name.assign(path, size_t(length));
        // Without a slash rfind gives npos, and npos + 1 is 0, so the whole text stays.
        name = name.substr(name.rfind('/') + 1);
    } else {
        std::ifstream comm(folder + "/comm");
        // A process that ended since the folder was listed has no name left and is skipped.
        if (!std::getline(comm, name))
            return false;
    }
    std::ifstream status(folder + "/status");
    DWORD parent = 0;
    // The parent stays 0 when the status cannot be read. strtoul skips the blanks after the colon.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("PPid:", 0) == 0)
            parent = DWORD(std::strtoul(line.c_str() + 5, nullptr, 10));
    entry = entryOf(DWORD(std::strtoul(pid, nullptr, 10)), parent, name);
    return true;
}

void addRealProcesses(Snapshot &snapshot)
{
    DIR *proc = opendir("/proc");
    if (!proc)
        return;
    while (dirent *item = readdir(proc)) {
        PROCESSENTRY32W entry;
        // Only the folders named by digits alone are processes.
        if (*item->d_name && std::strspn(item->d_name, "0123456789") == std::strlen(item->d_name)
            && realEntry(item->d_name, entry))
            snapshot.entries.push_back(entry);
    }
    closedir(proc);
}

void addSimulatedProcesses(Snapshot &snapshot)
{
    for (const winshim::Json &process : winshim::runningSimulatedProcesses()) {
        const std::string image = winshim::textOf(winshim::member(process, "image"));
        const DWORD pid = DWORD(winshim::intOf(winshim::member(process, "pid")));
        // "C:\Tools\app.exe" is listed as "app.exe"; a simulated process gets parent 0.
        snapshot.entries.push_back(entryOf(pid, 0, image.substr(image.find_last_of("\\/") + 1)));
    }
}

BOOL nextEntry(HANDLE handle, PROCESSENTRY32W *entry, bool first)
{
    winshim::HandleEntry found;
    if (!winshim::findHandle(handle, winshim::HandleKind::Snapshot, found))
        return FALSE;
    // The copied entry carries its own dwSize, so a caller's loop sets it only once, before the
    // first call.
    if (!entry || entry->dwSize < sizeof(PROCESSENTRY32W)) {
        SetLastError(ERROR_BAD_LENGTH);
        return FALSE;
    }
    auto *snapshot = static_cast<Snapshot *>(found.object);
    if (first)
        snapshot->next = 0;
    // The cursor stays at the end, so further Next calls fail the same way until a First call
    // rewinds it.
    if (snapshot->next >= snapshot->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *entry = snapshot->entries[snapshot->next++];
    return TRUE;
}

} // namespace

namespace winshim {

// The handle table knows the object only as a void pointer; the cast gives delete the real type,
// which is private to this file. The object must come from CreateToolhelp32Snapshot.
void closeSnapshotObject(void *object)
{
    delete static_cast<Snapshot *>(object);
}

} // namespace winshim

HANDLE WINAPI CreateToolhelp32Snapshot(DWORD flags, DWORD)
{
    if (winshim::failsByPlan("CreateToolhelp32Snapshot", ERROR_ACCESS_DENIED))
        return INVALID_HANDLE_VALUE;
    if (flags != TH32CS_SNAPPROCESS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto *snapshot = new Snapshot;
    addRealProcesses(*snapshot);
    addSimulatedProcesses(*snapshot);
    // From here the handle table owns the snapshot; if it gives no handle, the snapshot is still
    // ours to delete.
    HANDLE handle = winshim::addHandle(winshim::HandleKind::Snapshot, -1, snapshot);
    if (handle)
        return handle;
    delete snapshot;
    return INVALID_HANDLE_VALUE;
}

BOOL WINAPI Process32FirstW(HANDLE snapshot, PROCESSENTRY32W *entry)
{
    return nextEntry(snapshot, entry, true);
}

BOOL WINAPI Process32NextW(HANDLE snapshot, PROCESSENTRY32W *entry)
{
    return nextEntry(snapshot, entry, false);
}
