#pragma once
// Where named objects live: one folder per session (and one for "Global\" names) under a root that
// belongs to the simulated machine, so that every process of that machine finds the same objects.
// Internal to the stand-in.
#include "winshim/base/WinBase.h"

#include <string>

namespace winshim {

struct ObjectPath {
    std::string folder;
    std::string file;
};

// The root folder of the machine's objects: "<WINSHIM_MACHINE>.objects", or a folder of the user's in
// the temporary folder for the built-in machine. Created on first use.
std::string objectRoot();

// The session the calling process runs in: "sessionId" of the machine file, 1 without one.
DWORD currentSessionId();

// Maps an object name to its file (made of the kind and the escaped name) and creates the folder.
// False with ERROR_INVALID_NAME for an empty name, ERROR_PATH_NOT_FOUND when the folder cannot be made.
bool resolveObjectName(LPCWSTR name, const char *kind, ObjectPath &path);

// Holds an exclusive lock on the folder's lock file while creating, opening or closing objects in it.
class FolderLock {
public:
    explicit FolderLock(const std::string &folder);
    ~FolderLock();
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;
    bool locked() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

} // namespace winshim
