/*
 * Keeps the device information sets of this process and turns handles and SP_DEVINFO_DATA records
 * back into them. A handle is the set's own address, accepted only while that address is in a
 * mutex-guarded list that createSet adds to and destroySet removes from. Within a set, elementOf
 * finds an element by the number that describeElement wrote into Reserved.
 */
#include "winshim/setupapi/DeviceInfoSet.h"

#include "winshim/cfgmgr/DeviceTree.h"
#include "winshim/machine/Machine.h"

#include <memory>
#include <mutex>
#include <set>

namespace winshim {

namespace {

struct LiveSets {
    std::mutex lock;
    std::set<DeviceInfoSet *> sets;
};

LiveSets &liveSets()
{
    // Allocated once and not deleted, so the list still exists for calls made while static objects
    // are destroyed at exit.
    static LiveSets *instance = new LiveSets;
    return *instance;
}

// The DEVINST cfgmgr32 gives the device: its place in the tree plus 1; 0 when it is not there.
DWORD nodeOf(const std::string &instanceId)
{
    const Json devices = deviceTree();
    DWORD node = 0;
    for (const Json &device : elements(devices)) {
        ++node;
        if (sameText(textOf(member(device, "instanceId")), instanceId))
            return node;
    }
    return 0;
}

} // namespace

HDEVINFO createSet(const GUID *classGuid, bool presentOnly)
{
    auto set = std::make_unique<DeviceInfoSet>();
    set->hasClass = classGuid != nullptr;
    if (classGuid)
        set->classGuid = *classGuid;
    set->presentOnly = presentOnly;
    LiveSets &live = liveSets();
    std::lock_guard<std::mutex> hold(live.lock);
    live.sets.insert(set.get());
    // Ownership is given up only after the insert; if that throws, the unique_ptr still frees the
    // set.
    return set.release();
}

bool destroySet(HDEVINFO handle)
{
    DeviceInfoSet *set = static_cast<DeviceInfoSet *>(handle);
    LiveSets &live = liveSets();
    {
        std::lock_guard<std::mutex> hold(live.lock);
        // Compares addresses without reading the set, so a handle destroyed twice fails here
        // instead of being deleted twice.
        if (!live.sets.erase(set)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
    }
    delete set;
    return true;
}

DeviceInfoSet *setOf(HDEVINFO handle)
{
    DeviceInfoSet *set = static_cast<DeviceInfoSet *>(handle);
    LiveSets &live = liveSets();
    std::lock_guard<std::mutex> hold(live.lock);
    if (live.sets.count(set))
        return set;
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

DeviceInfoElement *elementOf(DeviceInfoSet *set, const SP_DEVINFO_DATA *data)
{
    // setOf returns null on failure; the last error it set is left as it is.
    if (!set)
        return nullptr;
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (data->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return nullptr;
    }
    // Reserved is the element's index plus 1, and 0 names none: with 3 elements, 3 gives
    // elements[2] and 4 is refused.
    if (data->Reserved == 0 || data->Reserved > set->elements.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The pointer goes into the vector, so adding elements to the set can invalidate it.
    return &set->elements[data->Reserved - 1];
}

bool describeElement(const DeviceInfoSet &set, size_t index, SP_DEVINFO_DATA *data)
{
    if (!data)
        return true;
    if (data->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return false;
    }
    const DeviceInfoElement &element = set.elements[index];
    data->ClassGuid = element.classGuid;
    // A device not yet registered is not in the tree and gets 0 without a search.
    data->DevInst = element.registered ? nodeOf(element.instanceId) : 0;
    data->Reserved = ULONG_PTR(index + 1);
    return true;
}

} // namespace winshim
