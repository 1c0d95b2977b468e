#include "winshim/registry/RegistryNotify.h"

#include "winshim/machine/Machine.h"
#include "winshim/objects/Objects.h"
#include "winshim/registry/RegistryKeys.h"
#include "winshim/registry/RegistryStore.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

// A notification remembers what its key held when it was armed; the machine watcher compares that
// with the registry after every change of the machine file, which is how both a write of this
// process and a test's edit reach it.

namespace winshim::registry {

namespace {

struct Notification {
    HKEY key;
    std::string path;
    bool subtree;
    HANDLE event;
    Json seen;
};

struct Notifications {
    std::mutex lock;
    std::vector<Notification> armed;
    // One watch per machine file this process has used.
    std::map<std::string, int> watches;
};

Notifications &notifications()
{
    // Never destroyed: the watcher thread may still look while the process exits.
    static Notifications *table = new Notifications;
    return *table;
}

std::string lowerAscii(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

// The values of the key, and with subtree those of every key below it, keyed by lower-case path.
Json snapshot(const Json &registry, const std::string &path, bool subtree)
{
    Json seen = Json::object();
    if (!registry.is_object())
        return seen;
    const std::string wanted = lowerAscii(path);
    for (auto key = registry.begin(); key != registry.end(); ++key) {
        const std::string name = lowerAscii(key.key());
        const bool below = subtree && name.compare(0, wanted.size() + 1, wanted + "\\") == 0;
        if (name == wanted || below)
            seen[name] = key.value();
    }
    return seen;
}

void fireChanged()
{
    const Json registry = current();
    Notifications &table = notifications();
    std::lock_guard<std::mutex> hold(table.lock);
    auto &armed = table.armed;
    for (auto it = armed.begin(); it != armed.end();) {
        if (snapshot(registry, it->path, it->subtree) == it->seen) {
            ++it;
            continue;
        }
        SetEvent(it->event);
        it = armed.erase(it);
    }
}

LSTATUS refused(const char *api, LSTATUS fallback, bool &forced)
{
    Json fault;
    forced = takeFault(api, fault);
    return forced ? LSTATUS(intOf(member(fault, "result"), fallback)) : LSTATUS(ERROR_SUCCESS);
}

} // namespace

void dropNotifications(HKEY key)
{
    Notifications &table = notifications();
    std::lock_guard<std::mutex> hold(table.lock);
    auto &armed = table.armed;
    for (auto it = armed.begin(); it != armed.end();)
        it = it->key == key ? armed.erase(it) : it + 1;
}

} // namespace winshim::registry

using namespace winshim::registry;

LSTATUS WINAPI RegNotifyChangeKeyValue(HKEY hkey, BOOL watchSubtree, DWORD notifyFilter, HANDLE event,
                                       BOOL asynchronous)
{
    bool forced = false;
    LSTATUS status = refused("RegNotifyChangeKeyValue", ERROR_ACCESS_DENIED, forced);
    if (!forced && (notifyFilter & REG_NOTIFY_THREAD_AGNOSTIC))
        status = refused("REG_NOTIFY_THREAD_AGNOSTIC", ERROR_INVALID_PARAMETER, forced);
    if (forced)
        return status;
    if (!asynchronous || !event)
        return ERROR_INVALID_PARAMETER;
    OpenKey key;
    if (!findKey(hkey, key))
        return ERROR_INVALID_HANDLE;
    if (!(key.access & KEY_NOTIFY))
        return ERROR_ACCESS_DENIED;
    Notifications &table = notifications();
    const bool subtree = watchSubtree != FALSE;
    const winshim::Json seen = snapshot(current(), key.path, subtree);
    std::lock_guard<std::mutex> hold(table.lock);
    const char *machine = std::getenv("WINSHIM_MACHINE");
    int &watch = table.watches[machine ? machine : ""];
    if (!watch)
        watch = winshim::watchMachine(fireChanged);
    table.armed.push_back(Notification{hkey, key.path, subtree, event, seen});
    return ERROR_SUCCESS;
}
