/*
 * Answers GetExtendedTcpTable from Linux's /proc. The listening sockets are read from the kernel's
 * text table for the asked address family, the space they need is compared with the caller's
 * buffer, and only when they fit are the processes searched for the sockets' owners and the rows
 * written. Nothing is kept between calls, so a caller that first asks for the size and then for
 * the rows may find that the size has grown in between and must be ready to ask again.
 */
#include "winshim/process/WinProcess.h"

#include "winshim/machine/Machine.h"
#include "winshim/objects/Objects.h"
#include "winshim/sockets/WinSockServer.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The kernel prints a socket's state as two hex digits; this is 10, TCP_LISTEN.
constexpr const char *listenState = "0A";

// One listening socket. An IPv4 address fills the first 4 bytes and leaves the rest zero; a pid of
// 0 means that no owner has been found.
struct Listener {
    BYTE address[16] = {};
    uint16_t port = 0;
    unsigned long inode = 0;
    DWORD pid = 0;
};

// The kernel prints an address as 32-bit words, each in the machine's own byte order.
void readAddress(const std::string &hex, BYTE *out)
{
    for (size_t word = 0; word * 8 < hex.size(); ++word) {
        const uint32_t value = uint32_t(std::stoul(hex.substr(word * 8, 8), nullptr, 16));
        std::memcpy(out + word * 4, &value, 4);
    }
}

std::vector<Listener> readListeners(const char *file)
{
    std::vector<Listener> listeners;
    std::ifstream in(file);
    std::string line;
    // The first line holds the column titles.
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        Listener listener;
        // The two queue sizes are joined by a colon, as are the timer's parts, so each pair reads
        // as one word and the inode is the tenth.
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout
            >> listener.inode;
        const size_t colon = local.find(':');
        if (state != listenState || colon == std::string::npos)
            continue;
        readAddress(local.substr(0, colon), listener.address);
        // The port is hex too: "1F90" is 8080.
        listener.port = uint16_t(std::stoul(local.substr(colon + 1), nullptr, 16));
        listeners.push_back(listener);
    }
    return listeners;
}

// The port as the table keeps it: in network byte order.
DWORD networkPort(uint16_t port)
{
    // Port 8080 is 0x1F90, so the bytes are 1F 90 and a little-endian machine reads them back as
    // 0x901F.
    const BYTE bytes[2] = {BYTE(port >> 8), BYTE(port & 0xff)};
    uint16_t value = 0;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

bool isNumber(const char *name)
{
    return *name && std::strspn(name, "0123456789") == std::strlen(name);
}

// The owner of a socket is a process holding a descriptor that names its inode.
void findOwners(std::vector<Listener> &listeners)
{
    std::map<unsigned long, Listener *> byInode;
    // The map points into the vector, which must not grow or move while the map is in use.
    for (Listener &listener : listeners)
        byInode[listener.inode] = &listener;
    DIR *proc = opendir("/proc");
    if (!proc)
        return;
    while (dirent *process = readdir(proc)) {
        if (!isNumber(process->d_name))
            continue;
        const std::string folder = std::string("/proc/") + process->d_name + "/fd";
        DIR *fds = opendir(folder.c_str());
        // The descriptors of another user's process usually cannot be listed; its sockets then
        // keep pid 0.
        if (!fds)
            continue;
        while (dirent *fd = readdir(fds)) {
            // readlink adds no terminator, so the buffer starts zeroed and its last byte is held
            // back.
            char target[64] = {};
            if (readlink((folder + "/" + fd->d_name).c_str(), target, sizeof target - 1) <= 0)
                continue;
            unsigned long inode = 0;
            if (std::sscanf(target, "socket:[%lu]", &inode) != 1)
                continue;
            const auto found = byInode.find(inode);
            // Processes that share a socket after a fork all show the same inode; the first one
            // met is kept as the owner.
            if (found != byInode.end() && found->second->pid == 0)
                found->second->pid = DWORD(std::strtoul(process->d_name, nullptr, 10));
        }
        closedir(fds);
    }
    closedir(proc);
}

// Tells whether the caller's buffer holds that many rows, and reports the bytes needed either way.
// No rows need as much space as one. The old size has to be compared before it is overwritten,
// because the same variable carries both.
template <typename Table>
bool fits(PVOID table, PDWORD size, size_t rows)
{
    using Row = decltype(Table::table[0]);
    const DWORD needed = DWORD(offsetof(Table, table) + std::max<size_t>(rows, 1) * sizeof(Row));
    const bool ok = table && *size >= needed;
    *size = needed;
    return ok;
}

void fillRow(MIB_TCPROW_OWNER_PID &row, const Listener &listener)
{
    row = {};
    row.dwState = MIB_TCP_STATE_LISTEN;
    // The bytes are in network order already, so they are copied as they stand.
    std::memcpy(&row.dwLocalAddr, listener.address, 4);
    row.dwLocalPort = networkPort(listener.port);
    row.dwOwningPid = listener.pid;
}

void fillRow(MIB_TCP6ROW_OWNER_PID &row, const Listener &listener)
{
    row = {};
    std::memcpy(row.ucLocalAddr, listener.address, 16);
    row.dwLocalPort = networkPort(listener.port);
    row.dwState = MIB_TCP_STATE_LISTEN;
    row.dwOwningPid = listener.pid;
}

template <typename Table>
DWORD fillTable(PVOID table, PDWORD size, const char *file)
{
    std::vector<Listener> listeners = readListeners(file);
    if (!fits<Table>(table, size, listeners.size()))
        return ERROR_INSUFFICIENT_BUFFER;
    // Done after the size check, so a call that only asks for the size does not walk the
    // descriptors of every process.
    findOwners(listeners);
    auto *out = static_cast<Table *>(table);
    out->dwNumEntries = DWORD(listeners.size());
    for (size_t i = 0; i < listeners.size(); ++i)
        fillRow(out->table[i], listeners[i]);
    return NO_ERROR;
}

} // namespace

DWORD WINAPI GetExtendedTcpTable(PVOID table, PDWORD size, BOOL, ULONG family, TCP_TABLE_CLASS tableClass, ULONG)
{
    winshim::Json fault;
    if (winshim::takeFault("GetExtendedTcpTable", fault))
        return DWORD(winshim::intOf(winshim::member(fault, "result"), ERROR_NOT_SUPPORTED));
    // A null table is allowed and gets the size back; a null size is not.
    if (!size || tableClass != TCP_TABLE_OWNER_PID_LISTENER)
        return ERROR_INVALID_PARAMETER;
    if (family == ULONG(AF_INET))
        return fillTable<MIB_TCPTABLE_OWNER_PID>(table, size, "/proc/net/tcp");
    if (family == ULONG(AF_INET6))
        return fillTable<MIB_TCP6TABLE_OWNER_PID>(table, size, "/proc/net/tcp6");
    return ERROR_INVALID_PARAMETER;
}
