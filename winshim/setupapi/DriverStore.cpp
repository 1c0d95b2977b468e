/*
 * Edits the driver store and the package bindings inside a machine object passed in by the caller,
 * and holds the refusal checks for installer calls. infFile turns a product path into a local one;
 * the file name in it then decides in stagedPackage whether the INF is new, and stagePackage adds
 * an entry only if it is. The functions that take a Json save nothing themselves, so a change is
 * kept only when they run inside updateMachine.
 */
#include "winshim/setupapi/DriverStore.h"

#include "winshim/cfgmgr/DeviceTree.h"
#include "winshim/idd/SimDisplayDriver.h"
#include "winshim/machine/Elevation.h"
#include "winshim/machine/Machine.h"

#include <set>
#include <sys/stat.h>

namespace winshim {

namespace {

constexpr DWORD genericFailure = 31;

std::string fileNameOf(const std::string &file)
{
    // Looking for '/' is enough after infFile has replaced the backslashes: "drivers/a.inf" gives
    // "a.inf".
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

} // namespace

const char storedInfFolder[] = "C:\\Windows\\INF\\";

bool infFile(const WCHAR *path, std::string &file)
{
    file = narrow(path);
    for (char &c : file)
        if (c == '\\')
            c = '/';
    struct stat status {};
    // Only a regular file counts, so a folder of that name fails; file holds the converted path
    // even then.
    return !file.empty() && stat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::string stagedPackage(const Json &machine, const std::string &file)
{
    // The folder is left out of the comparison, so INFs of one name from two folders are the same
    // package.
    const std::string wanted = fileNameOf(file);
    for (const Json &entry : elements(member(machine, "driverStore")))
        if (sameText(textOf(member(entry, "original")), wanted))
            return textOf(member(entry, "name"));
    return std::string();
}

std::string stagePackage(Json &machine, const std::string &file)
{
    const std::string staged = stagedPackage(machine, file);
    if (!staged.empty())
        return staged;
    std::set<std::string> names;
    for (const Json &entry : elements(member(machine, "driverStore")))
        names.insert(lowerText(textOf(member(entry, "name"))));
    // The lowest free number is taken: with oem0.inf and oem2.inf stored, the new package becomes
    // oem1.inf. A number freed by unstagePackage is therefore used again.
    int number = 0;
    while (names.count("oem" + std::to_string(number) + ".inf"))
        ++number;
    const std::string name = "oem" + std::to_string(number) + ".inf";
    machine["driverStore"].push_back(Json{{"name", name}, {"original", fileNameOf(file)}, {"source", file}});
    return name;
}

bool unstagePackage(Json &machine, const std::string &name)
{
    if (!member(machine, "driverStore").is_array())
        return false;
    Json &store = machine["driverStore"];
    for (auto it = store.begin(); it != store.end(); ++it) {
        if (!sameText(textOf(member(*it, "name")), name))
            continue;
        // Erasing invalidates the iterator, so the function returns from here without continuing
        // the loop.
        store.erase(it);
        Json &devices = machine["devices"];
        if (devices.is_array())
            for (Json &device : devices)
                if (sameText(textOf(member(device, "driverPackage")), name))
                    unbindPackage(device);
        // Comes last, when the entry is gone and no listed device names the package any more.
        settleDisplayDriver(machine);
        return true;
    }
    return false;
}

bool packageInUse(const Json &machine, const std::string &name)
{
    // Only the binding is looked at, so a device that is not present counts too.
    for (const Json &device : elements(member(machine, "devices")))
        if (sameText(textOf(member(device, "driverPackage")), name))
            return true;
    return false;
}

bool callFaulted(const char *api)
{
    Json fault;
    if (!takeFault(api, fault))
        return false;
    SetLastError(DWORD(intOf(member(fault, "lastError"), genericFailure)));
    return true;
}

bool installerRefused(const char *api)
{
    // The planned fault goes first, so its error wins over ERROR_ACCESS_DENIED and it also hits an
    // elevated process.
    if (callFaulted(api))
        return true;
    if (processElevated())
        return false;
    SetLastError(ERROR_ACCESS_DENIED);
    return true;
}

} // namespace winshim
