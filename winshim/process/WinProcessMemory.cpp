/*
 * Holds the memory of simulated processes as byte vectors inside this process, grouped by process
 * id and start address. VirtualAllocEx adds a block, writeRemote and ReadProcessMemory reach into
 * it through blockAt, and VirtualFreeEx removes it. Reads that no block covers are passed on to
 * the simulated shell, while writes outside a block fail. One lock guards the whole table, and a
 * pointer from blockAt is good only while that lock is held.
 */
#include "winshim/process/WinProcessMemory.h"

#include "winshim/machine/Machine.h"
#include "winshim/process/ProcessTable.h"
#include "winshim/process/RemoteMemory.h"
#include "winshim/process/SimProcesses.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace {

// Blocks allocated in simulated processes, by process and start address; they lie apart from where
// the shell keeps its records.
struct RemoteBlocks {
    std::mutex lock;
    std::map<DWORD, std::map<uintptr_t, std::vector<BYTE>>> blocks;
    // Shared by all processes and never moved back, so a freed address is not given out again.
    uintptr_t next = 0x20000000;
};

RemoteBlocks &remoteBlocks()
{
    // Never deleted, so calls made while static objects are being destroyed still find it.
    static RemoteBlocks *instance = new RemoteBlocks;
    return *instance;
}

// The block of pid holding [address, address + size), called with the lock held.
std::vector<BYTE> *blockAt(RemoteBlocks &r, DWORD pid, uintptr_t address, size_t size, uintptr_t &start)
{
    auto &own = r.blocks[pid];
    // upper_bound gives the first block starting after address, so the one before it is the only
    // block that can hold the range.
    auto it = own.upper_bound(address);
    if (it == own.begin())
        return nullptr;
    --it;
    // The range must end inside the block: with 100 bytes at 0x20000000, address 0x20000010 allows
    // 84 bytes, as 16 + 84 = 100, but not 85.
    if (address - it->first + size > it->second.size())
        return nullptr;
    start = it->first;
    return &it->second;
}

bool simulatedPid(HANDLE process, DWORD &pid)
{
    if (winshim::simulatedHandlePid(process, pid))
        return true;
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
}

// The bytes of pid at address: from a block allocated here, else what the shell keeps there.
size_t readRemote(DWORD pid, uintptr_t address, BYTE *out, size_t size)
{
    RemoteBlocks &r = remoteBlocks();
    {
        // The inner scope releases the lock before the shell is asked, so the shell's code does
        // not run under it.
        std::lock_guard<std::mutex> hold(r.lock);
        uintptr_t start = 0;
        if (const std::vector<BYTE> *block = blockAt(r, pid, address, size, start)) {
            std::memcpy(out, block->data() + (address - start), size);
            return size;
        }
    }
    return winshim::readShellMemory(pid, address, out, size);
}

} // namespace

namespace winshim {

bool writeRemote(DWORD pid, uintptr_t address, const void *bytes, size_t size)
{
    RemoteBlocks &r = remoteBlocks();
    std::lock_guard<std::mutex> hold(r.lock);
    uintptr_t start = 0;
    std::vector<BYTE> *block = blockAt(r, pid, address, size, start);
    if (!block)
        return false;
    std::memcpy(block->data() + (address - start), bytes, size);
    return true;
}

} // namespace winshim

LPVOID WINAPI VirtualAllocEx(HANDLE process, LPVOID address, SIZE_T size, DWORD, DWORD)
{
    if (winshim::failsByPlan("VirtualAllocEx", ERROR_NOT_ENOUGH_MEMORY))
        return nullptr;
    DWORD pid = 0;
    if (!simulatedPid(process, pid))
        return nullptr;
    if (address || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    RemoteBlocks &r = remoteBlocks();
    std::lock_guard<std::mutex> hold(r.lock);
    const uintptr_t start = r.next;
    // Starts advance in steps of 64 KiB: a size of 1 moves next by 0x10000, a size of 0x10001 by
    // 0x20000. The block itself keeps its exact size, so accesses to the rounding gap find no
    // block.
    r.next += (size + 0xFFFF) & ~uintptr_t(0xFFFF);
    r.blocks[pid][start].assign(size, 0);
    return reinterpret_cast<LPVOID>(start);
}

BOOL WINAPI VirtualFreeEx(HANDLE process, LPVOID address, SIZE_T size, DWORD freeType)
{
    if (winshim::failsByPlan("VirtualFreeEx", ERROR_INVALID_PARAMETER))
        return FALSE;
    DWORD pid = 0;
    if (!simulatedPid(process, pid))
        return FALSE;
    RemoteBlocks &r = remoteBlocks();
    std::lock_guard<std::mutex> hold(r.lock);
    // The erase comes last, so a wrong free type or size leaves the block in place. It matches
    // just the start address, not one inside the block.
    if (freeType != MEM_RELEASE || size != 0 || r.blocks[pid].erase(reinterpret_cast<uintptr_t>(address)) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI ReadProcessMemory(HANDLE process, LPCVOID baseAddress, LPVOID buffer, SIZE_T size, SIZE_T *bytesRead)
{
    // Cleared first, so that the early failures report 0 bytes as well.
    if (bytesRead)
        *bytesRead = 0;
    winshim::Json fault;
    // Taken directly instead of through failsByPlan, because a planned fault may still copy some
    // bytes.
    const bool faulted = winshim::takeFault("ReadProcessMemory", fault);
    DWORD pid = 0;
    if (!buffer || !simulatedPid(process, pid))
        return FALSE;
    // With "bytes" 10 and a size of 40, 10 bytes are copied and the call fails; a negative count
    // becomes 0.
    const size_t limit = faulted ? size_t(std::max<int64_t>(0, winshim::intOf(winshim::member(fault, "bytes")))) : size;
    const size_t done =
        readRemote(pid, reinterpret_cast<uintptr_t>(baseAddress), static_cast<BYTE *>(buffer), std::min(size, limit));
    if (bytesRead)
        *bytesRead = done;
    if (done == size)
        return TRUE;
    SetLastError(faulted ? DWORD(winshim::intOf(winshim::member(fault, "lastError"), ERROR_PARTIAL_COPY))
                         : ERROR_PARTIAL_COPY);
    return FALSE;
}
