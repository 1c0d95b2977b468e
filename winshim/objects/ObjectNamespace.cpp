#include "winshim/objects/ObjectNamespace.h"
#include "winshim/objects/Objects.h"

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
    return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string readLockedFile(const char *path)
{
    std::string text;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    flock(fd, LOCK_SH);
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    close(fd);
    return text;
}

// The machine file is JSON; the session is the top-level number "sessionId".
bool findNumber(const std::string &json, const char *key, unsigned long &value)
{
    const std::string quoted = std::string("\"") + key + "\"";
    size_t at = json.find(quoted);
    if (at == std::string::npos)
        return false;
    at = json.find_first_not_of(" \t\r\n", at + quoted.size());
    if (at == std::string::npos || json[at] != ':')
        return false;
    at = json.find_first_not_of(" \t\r\n", at + 1);
    if (at == std::string::npos || json[at] < '0' || json[at] > '9')
        return false;
    value = std::strtoul(json.c_str() + at, nullptr, 10);
    return true;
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
    const char *machine = std::getenv("WINSHIM_MACHINE");
    unsigned long session = 1;
    if (machine && *machine)
        findNumber(readLockedFile(machine), "sessionId", session);
    return DWORD(session);
}

bool resolveObjectName(LPCWSTR name, const char *kind, ObjectPath &path)
{
    static const std::u16string localPrefix = u"Local\\";
    static const std::u16string globalPrefix = u"Global\\";
    std::u16string rest = name ? name : u"";
    std::string space = "session-" + std::to_string(currentSessionId());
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
    fd_ = open((folder + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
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
