/*
 * Hands out handle values for the slots of a fixed array and takes them back, without a lock. A
 * slot's kind doubles as its state: addHandle moves it from Free through Claimed to its real kind,
 * and takeHandle returns it to Free by way of Claimed. fd and object are written only by the
 * thread that has just claimed the slot. CloseHandle empties the slot first and then releases what
 * it held, by kind.
 */
#include "winshim/objects/HandleTable.h"
#include "winshim/objects/Objects.h"

#include <atomic>
#include <cstdint>
#include <unistd.h>

namespace {

constexpr int slotCount = 4096;

struct Slot {
    std::atomic<int> kind;
    int fd;
    void *object;
};

// The slots not listed are zeroed, which makes them Free because Free is 0.
Slot slots[slotCount] = {
    {{int(winshim::HandleKind::File)}, 0, nullptr},
    {{int(winshim::HandleKind::File)}, 1, nullptr},
    {{int(winshim::HandleKind::File)}, 2, nullptr},
};

// Handles are small multiples of four, as on Windows; 0 and -1 never name a slot.
HANDLE handleOf(int index)
{
    // Index 0 becomes 4 and the last index, 4095, becomes 16384.
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>((index + 1) * 4));
}

int indexOf(HANDLE handle)
{
    const intptr_t value = reinterpret_cast<intptr_t>(handle);
    // 16384 / 4 is 4096 and still passes, giving index 4095; 16388 is too large and 6 is no
    // multiple of four.
    if (value <= 0 || value % 4 != 0 || value / 4 > slotCount)
        return -1;
    return int(value / 4 - 1);
}

} // namespace

namespace winshim {

HANDLE addHandle(HandleKind kind, int fd, void *object)
{
    for (int i = 0; i < slotCount; ++i) {
        int expected = int(HandleKind::Free);
        // A failed exchange overwrites expected with the kind it found, so expected is set anew
        // for each slot.
        if (!slots[i].kind.compare_exchange_strong(expected, int(HandleKind::Claimed)))
            continue;
        slots[i].fd = fd;
        slots[i].object = object;
        // Stored last: a findHandle that sees the real kind then also sees the fd and object
        // written before it.
        slots[i].kind.store(int(kind));
        return handleOf(i);
    }
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return nullptr;
}

bool findHandle(HANDLE handle, HandleKind kind, HandleEntry &entry)
{
    const int i = indexOf(handle);
    if (i < 0 || slots[i].kind.load() != int(kind)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    entry = {kind, slots[i].fd, slots[i].object};
    return true;
}

bool takeHandle(HANDLE handle, HandleEntry &entry)
{
    const int i = indexOf(handle);
    if (i < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    int kind = slots[i].kind.load();
    // A failed exchange reloads kind, so the test runs again on the new value. Of two threads
    // closing the same open handle at once, one wins the slot and the other finds it Claimed or
    // Free.
    do {
        if (kind == int(HandleKind::Free) || kind == int(HandleKind::Claimed)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
    } while (!slots[i].kind.compare_exchange_weak(kind, int(HandleKind::Claimed)));
    // Copied while the slot is still Claimed; once it is Free, addHandle may overwrite both
    // fields.
    entry = {HandleKind(kind), slots[i].fd, slots[i].object};
    slots[i].kind.store(int(HandleKind::Free));
    return true;
}

} // namespace winshim

BOOL WINAPI CloseHandle(HANDLE object)
{
    winshim::HandleEntry entry;
    if (!winshim::takeHandle(object, entry))
        return FALSE;
    if (entry.kind == winshim::HandleKind::Event)
        winshim::closeEventObject(entry.object);
    else if (entry.kind == winshim::HandleKind::Snapshot)
        winshim::closeSnapshotObject(entry.object);
    else
        close(entry.fd);
    return TRUE;
}
