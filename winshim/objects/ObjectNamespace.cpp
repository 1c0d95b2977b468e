/*
 * Turns an object name into a file path under the machine's root folder, and locks such folders
 * between processes. resolveObjectName takes the prefix off the name, picks the session's folder
 * or the global one, creates it, and escapes the rest into a file name. Processes with the same
 * root and session therefore reach the same file for the same kind and name.
 */
#include "winshim/objects/ObjectNamespace.h"
#include "winshim/objects/Objects.h"
#include "winshim/machine/Machine.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace winshim {
namespace {

bool makeFolder(const std::string &folder)
{
    // A folder that is already there counts as success, so two processes may race to create it.
    return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

void appendEscaped(std::string &out, char16_t c)
{
    const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                       c == u'-' || c == u'_' || c == u'.';
    if (plain) {
        out += char(c);
        return;
    }
    static const char hex[] = "0123456789abcdef";
    out += '%';
    // Four hex digits, highest first: a space becomes %0020 and a backslash %005c. As '%' is
    // escaped too, two different names never share a file.
    for (int shift = 12; shift >= 0; shift -= 4)
        out += hex[(c >> shift) & 0xF];
}

} // namespace

std::string objectRoot()
{
    const char *machine = std::getenv("WINSHIM_MACHINE");
    std::string root;
    if (machine && *machine) {
        root = std::string(machine) + ".objects";
    } else {
        const char *tmp = std::getenv("TMPDIR");
        root = std::string(tmp && *tmp ? tmp : "/tmp") + "/winshim-objects-" + std::to_string(getuid());
    }
    makeFolder(root);
    return root;
}

DWORD currentSessionId()
{
    return DWORD(intOf(machineSetting("sessionId"), 1));
}

bool resolveObjectName(LPCWSTR name, const char *kind, ObjectPath &path)
{
    static const std::u16string localPrefix = u"Local\\";
    static const std::u16string globalPrefix = u"Global\\";
    // A null name is treated as an empty one and ends in ERROR_INVALID_NAME, as does a bare
    // prefix.
    std::u16string rest = name ? name : u"";
    std::string space = "session-" + std::to_string(currentSessionId());
    // One prefix at most is removed; a second one stays in the name and is escaped with it.
    if (rest.compare(0, localPrefix.size(), localPrefix) == 0) {
        rest.erase(0, localPrefix.size());
    } else if (rest.compare(0, globalPrefix.size(), globalPrefix) == 0) {
        rest.erase(0, globalPrefix.size());
        space = "global";
    }
    if (rest.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    path.folder = objectRoot() + "/" + space;
    if (!makeFolder(path.folder)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    path.file = path.folder + "/" + kind + "-";
    for (char16_t c : rest)
        appendEscaped(path.file, c);
    return true;
}

FolderLock::FolderLock(const std::string &folder)
{
    // flock belongs to this open of the file, so two FolderLocks in one process exclude each other
    // as well, and closing the descriptor releases the lock.
    fd_ = open((folder + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // When the lock is not obtained, fd_ goes back to -1 so that locked() tells the caller.
    if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

FolderLock::~FolderLock()
{
    if (fd_ >= 0)
        close(fd_);
}

} // namespace winshim
