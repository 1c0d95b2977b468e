/*
 * Makes each registry handle the address of a heap-allocated OpenKey and keeps the open ones in a
 * set behind a mutex. A handle is looked up in that set before it is followed, so one that is not
 * listed is refused without touching its memory.
 */
#include "winshim/registry/RegistryKeys.h"

#include "winshim/registry/RegistryNotify.h"

#include <mutex>
#include <set>

namespace winshim::registry {

namespace {

struct OpenKeys {
    std::mutex lock;
    std::set<OpenKey *> keys;
};

// Never destroyed: a key may be closed from a static destructor.
OpenKeys &openKeys()
{
    static OpenKeys *instance = new OpenKeys;
    return *instance;
}

const char *rootName(HKEY handle)
{
    if (handle == HKEY_CURRENT_USER)
        return "HKCU";
    if (handle == HKEY_LOCAL_MACHINE)
        return "HKLM";
    return nullptr;
}

} // namespace

HKEY addKey(const OpenKey &key)
{
    OpenKeys &open = openKeys();
    std::lock_guard<std::mutex> hold(open.lock);
    OpenKey *entry = new OpenKey(key);
    open.keys.insert(entry);
    return reinterpret_cast<HKEY>(entry);
}

bool findKey(HKEY handle, OpenKey &key)
{
    if (const char *root = rootName(handle)) {
        // All bits are set, so every later test for a right passes.
        key = OpenKey{root, ~REGSAM(0)};
        return true;
    }
    OpenKeys &open = openKeys();
    std::lock_guard<std::mutex> hold(open.lock);
    const auto found = open.keys.find(reinterpret_cast<OpenKey *>(handle));
    if (found == open.keys.end())
        return false;
    // Copied under the lock, so the caller's key stays valid if another thread closes the handle.
    key = **found;
    return true;
}

bool closeKey(HKEY handle)
{
    if (rootName(handle))
        return true;
    OpenKeys &open = openKeys();
    std::lock_guard<std::mutex> hold(open.lock);
    const auto found = open.keys.find(reinterpret_cast<OpenKey *>(handle));
    if (found == open.keys.end())
        return false;
    // Dropped before the address is freed, as a later key may get the same one. This takes the
    // notifications' lock inside ours; never take them the other way round.
    dropNotifications(handle);
    delete *found;
    open.keys.erase(found);
    return true;
}

} // namespace winshim::registry
