#include "winshim/base/WinCrt.h"

#include "winshim/base/Utf.h"

#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <malloc.h>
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

// The Windows heap is one per process; it takes blocks of a megabyte and more straight from the
// system and gives them back when they are freed. The C library here keeps a heap per thread, up to
// eight per core, raises the megabyte bar after the first large free, and keeps for good what its
// per-thread heaps freed (trimming does not reach them): a process that once served many clients
// would stay large, and each client's thread would hold a heap's worth of what it once freed, which
// no other thread reuses. One heap and fixed bars make it behave as it does on Windows: what one
// session gave back serves the next. The one heap keeps a megabyte free at its end, as a Windows heap
// keeps its free pages committed up to a bar: without it every encode worker's free of a tile's
// buffer shrank the heap and the next allocation grew it again, a system call and fresh page faults
// for each tile.
const bool heapLikeWindows = [] {
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    mallopt(M_TOP_PAD, 1024 * 1024);
    return true;
}();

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

int _heapmin()
{
    // A sanitizer build's allocator stands in for the C library's and keeps freed pages until told.
    using Purge = void (*)();
    static const auto purgeSanitizerHeap = reinterpret_cast<Purge>(dlsym(RTLD_DEFAULT, "__sanitizer_purge_allocator"));
    if (purgeSanitizerHeap)
        purgeSanitizerHeap();
    malloc_trim(0);
    return 0;
}
