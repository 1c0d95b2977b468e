#include "winshim/base/WinCrt.h"

#include "winshim/base/Utf.h"

#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>

namespace {

std::mutex valuesLock;
// Every value handed out, by name; an entry is replaced only when the variable's value changed, so a
// pointer given earlier stays valid as long as the value it shows.
std::map<std::string, std::u16string> &values()
{
    static std::map<std::string, std::u16string> taken;
    return taken;
}

} // namespace

WCHAR *_wgetenv(const WCHAR *name)
{
    if (!name)
        return nullptr;
    const std::string key = winshim::toUtf8(name);
    const char *value = std::getenv(key.c_str());
    if (!value)
        return nullptr;
    const std::u16string wide = winshim::toUtf16(value);
    std::lock_guard<std::mutex> hold(valuesLock);
    std::u16string &kept = values()[key];
    if (kept != wide)
        kept = wide;
    return kept.data();
}

int64_t _time64(int64_t *now)
{
    const int64_t seconds = int64_t(std::time(nullptr));
    if (now)
        *now = seconds;
    return seconds;
}
