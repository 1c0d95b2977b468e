#pragma once
// The process's handle table: a fixed array of slots, claimed and released with atomics only, so
// that handles can be made and closed on a crashing thread. Slots 0..2 are standard input, output
// and error. Internal to the stand-in.
#include "winshim/base/WinBase.h"

namespace winshim {

enum class HandleKind : int { Free = 0, Claimed, File, Event, Process, Token, SimulatedProcess, Snapshot };

struct HandleEntry {
    HandleKind kind = HandleKind::Free;
    int fd = -1;
    void *object = nullptr;
};

// Returns null with ERROR_TOO_MANY_OPEN_FILES when the table is full.
HANDLE addHandle(HandleKind kind, int fd, void *object);
// False with ERROR_INVALID_HANDLE when the handle is not open or of another kind.
bool findHandle(HANDLE handle, HandleKind kind, HandleEntry &entry);
// Frees the slot and hands back what it held.
bool takeHandle(HANDLE handle, HandleEntry &entry);

// Kind-specific closers, called by CloseHandle.
void closeEventObject(void *object);
void closeSnapshotObject(void *object);

} // namespace winshim
