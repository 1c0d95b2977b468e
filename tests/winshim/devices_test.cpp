// Device installation on the simulated machine: a root device created, found by its hardware id,
// bound to a driver package, restarted and removed through SetupAPI and newdev, each step seen in the
// device tree and through cfgmgr32 by this process and by another; the driver store; the refusals of
// a process without administrator rights.
#include "winshim/support/ScopedMachine.h"

#include "winapi.h"
#include "winshim/base/Utf.h"
#include "winshim/cfgmgr/DeviceTree.h"
#include "winshim/machine/Machine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

using winshim::Json;

namespace {

const GUID displayClass = {0x4D36E968, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
// Not const, unlike the class above, because the cfgmgr32 list functions take a pointer to a
// non-const GUID.
GUID driverClass = {0xC6A7F9B4, 0x3E2D, 0x4B18, {0x9A, 0x5C, 0x7D, 0x1E, 0x0F, 0x84, 0xB6, 0x2A}};
const char16_t hardwareId[] = u"Root\\VymoraIdd";
// The path is built from the device's instance id, ROOT\DISPLAY\0000, with # in place of the
// backslashes, followed by driverClass in braces and lower case. It therefore holds just for the
// device numbered 0000.
const char driverInterface[] = "\\\\?\\ROOT#DISPLAY#0000#{c6a7f9b4-3e2d-4b18-9a5c-7d1e0f84b62a}";

WString driverInf()
{
    return winshim::toUtf16(DRIVER_INF);
}

// The steps the server takes to create the device: a list of the class, the class's name, a device
// with a generated id, its hardware id, registration.
bool createDevice()
{
    HDEVINFO set = SetupDiCreateDeviceInfoList(&displayClass, nullptr);
    if (set == INVALID_HANDLE_VALUE)
        return false;
    WCHAR className[MAX_CLASS_NAME_LEN];
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    // The property is a list of strings ended by an empty one, so the written zero and the
    // literal's own zero are both needed. sizeof counts them: 14 characters and 2 zeros make 32
    // bytes.
    const char16_t ids[] = u"Root\\VymoraIdd\0";
    // The chain stops at the first step that fails, so a device whose hardware id could not be set
    // is not registered. Registration comes last because until then the device exists just in the
    // list.
    const bool made = SetupDiClassNameFromGuidW(&displayClass, className, MAX_CLASS_NAME_LEN, nullptr)
        && SetupDiCreateDeviceInfoW(set, className, &displayClass, nullptr, nullptr, DICD_GENERATE_ID, &data)
        && SetupDiSetDeviceRegistryPropertyW(set, &data, SPDRP_HARDWAREID, reinterpret_cast<const BYTE *>(ids),
                                             sizeof ids)
        && SetupDiCallClassInstaller(DIF_REGISTERDEVICE, set, &data);
    // Destroying the list may change the last error, so the error of the step that failed is kept
    // and put back for the caller to read.
    const DWORD error = GetLastError();
    SetupDiDestroyDeviceInfoList(set);
    SetLastError(error);
    return made;
}

// The first present display device whose first hardware id is the wanted one, in any case.
std::string findDevice(const char16_t *wanted)
{
    // With this flag a device that is known but not present is never a match.
    HDEVINFO set = SetupDiGetClassDevsW(&displayClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return "";
    std::string found;
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    // Ends at the first match or when the enumeration has no more elements. A match whose instance
    // id cannot be read leaves found empty, and the search goes on.
    for (DWORD i = 0; found.empty() && SetupDiEnumDeviceInfo(set, i, &data); ++i) {
        // Zeroed on each round, so the text is terminated. The property is a list of strings, and
        // reading it as one string stops at the first zero, which is why just the first id is
        // compared.
        WCHAR ids[512] = {};
        DWORD type = 0;
        if (!SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_HARDWAREID, &type, reinterpret_cast<BYTE *>(ids),
                                               sizeof ids, nullptr))
            continue;
        if (winshim::sameText(winshim::narrow(ids), winshim::narrow(wanted))) {
            WCHAR id[200];
            if (SetupDiGetDeviceInstanceIdW(set, &data, id, 200, nullptr))
                found = winshim::narrow(id);
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

// One class installer call on the device opened by its id in a present-device list.
bool callOnDevice(const std::string &id, DI_FUNCTION function, DWORD state = DICS_PROPCHANGE)
{
    HDEVINFO set = SetupDiGetClassDevsW(&displayClass, nullptr, nullptr, DIGCF_PRESENT);
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    // An id that is not in the list ends the work here, and the steps below are skipped. That is
    // how a second removal comes to report ERROR_NO_SUCH_DEVINST.
    bool done = SetupDiOpenDeviceInfoW(set, winshim::widen(id).c_str(), nullptr, 0, &data);
    if (done && function == DIF_PROPERTYCHANGE) {
        SP_PROPCHANGE_PARAMS params{};
        // The header gives its own size, not that of the whole structure, whose size goes to the
        // call below as a separate argument. The function named here must be the one called
        // afterwards.
        params.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
        params.ClassInstallHeader.InstallFunction = DIF_PROPERTYCHANGE;
        params.StateChange = state;
        params.Scope = DICS_FLAG_CONFIGSPECIFIC;
        done = SetupDiSetClassInstallParamsW(set, &data, &params.ClassInstallHeader, sizeof params);
    }
    done = done && SetupDiCallClassInstaller(function, set, &data);
    // Kept across the destruction of the list, as in createDevice().
    const DWORD error = GetLastError();
    SetupDiDestroyDeviceInfoList(set);
    SetLastError(error);
    return done;
}

// Binds every device with the hardware id, not just one, and stages the package on the way. The
// force flag asks for this package whatever driver the device has. On failure the reason is left
// in the last error.
bool bindDriver(const WString &inf)
{
    BOOL reboot = TRUE;
    return UpdateDriverForPlugAndPlayDevicesW(nullptr, hardwareId, inf.c_str(), INSTALLFLAG_FORCE, &reboot);
}

// The interface paths of the driver's class, of present devices only or of all.
std::vector<std::string> driverInterfaces(ULONG flags = CM_GET_DEVICE_INTERFACE_LIST_PRESENT)
{
    // The size is asked for first, in characters and including the final zero, and the list is
    // then filled to that size.
    ULONG length = 0;
    if (CM_Get_Device_Interface_List_SizeW(&length, &driverClass, nullptr, flags) != CR_SUCCESS)
        return {"failed"};
    std::vector<WCHAR> list(length);
    CM_Get_Device_Interface_ListW(&driverClass, nullptr, list.data(), length, flags);
    std::vector<std::string> paths;
    // The paths lie end to end, each closed by a zero, and an empty one closes the list. Each step
    // moves past a path and its zero, so an empty list ends the loop at once.
    for (const WCHAR *p = list.data(); *p; p += WString(p).size() + 1)
        paths.push_back(winshim::narrow(p));
    return paths;
}

// The device's status as cfgmgr32 reports it: -1 when it is not found, else its problem number.
int problemOf(const std::string &id)
{
    DEVINST node = 0;
    WString wide = winshim::widen(id);
    // The phantom flag finds devices that are not present as well, so -1 means the tree has no
    // such device at all. The call takes a non-const string, hence the copy in wide.
    if (CM_Locate_DevNodeW(&node, wide.data(), CM_LOCATE_DEVNODE_PHANTOM) != CR_SUCCESS)
        return -1;
    ULONG status = 0, problem = 0;
    CM_Get_DevNode_Status(&status, &problem, node, 0);
    // The number counts just when the status flag says there is a problem. The tests meet 28 for a
    // device without a driver and 22 for a disabled one.
    return (status & DN_HAS_PROBLEM) ? int(problem) : 0;
}

// Runs step in another process on the same machine; its result.
bool inChild(const std::function<bool()> &step)
{
    const pid_t child = fork();
    // _exit ends the child at once: it must not go on to run the remaining tests, nor run exit
    // handlers or the destructors of the objects it copied from its parent, the machine among
    // them.
    if (child == 0)
        _exit(step() ? 0 : 1);
    // If the wait fails, status stays -1, which does not read as a normal exit, so the result is
    // false. A child killed by a signal counts as false too.
    int status = -1;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Reads the setting anew on each call, so a value taken before a step does not change with it. An
// index past the end gives null, not an error.
Json deviceAt(size_t index)
{
    const Json devices = winshim::machineSetting("devices");
    return index < devices.size() ? devices[index] : Json();
}

} // namespace

TEST(Devices, CreateFindBindRestartAndRemoveEachShowInTheTree)
{
    ScopedMachine machine;
    // The steps follow a device's whole life, and each needs the state the one before it left:
    // create, bind, restart, disable, enable, remove.
    ASSERT_TRUE(createDevice()) << GetLastError();
    Json created = deviceAt(0);
    EXPECT_EQ(created["instanceId"], "ROOT\\DISPLAY\\0000");
    EXPECT_EQ(created["classGuid"], "{4d36e968-e325-11ce-bfc1-08002be10318}");
    EXPECT_EQ(created["hardwareIds"], Json::array({"Root\\VymoraIdd"}));
    // Asked in lower case on purpose: ids match in any case. The device exists but has no driver
    // yet, so it has a problem and offers no interface, even when devices that are not present are
    // included.
    EXPECT_EQ(problemOf("root\\display\\0000"), 28);
    EXPECT_TRUE(driverInterfaces(CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES).empty());
    EXPECT_EQ(findDevice(u"ROOT\\VYMORAIDD"), "ROOT\\DISPLAY\\0000");
    EXPECT_EQ(findDevice(u"Root\\Other"), "");

    ASSERT_TRUE(bindDriver(driverInf())) << GetLastError();
    const Json bound = deviceAt(0);
    EXPECT_EQ(bound["driverPackage"], "oem0.inf");
    // The key is the class followed by a number of its own, which starts at 0000.
    EXPECT_EQ(bound["driverKey"], "{4d36e968-e325-11ce-bfc1-08002be10318}\\0000");
    EXPECT_EQ(problemOf("ROOT\\DISPLAY\\0000"), 0);
    EXPECT_EQ(driverInterfaces(), std::vector<std::string>{driverInterface});

    EXPECT_TRUE(callOnDevice("ROOT\\DISPLAY\\0000", DIF_PROPERTYCHANGE)) << GetLastError();
    // After a restart the interface is back under the same path.
    EXPECT_EQ(driverInterfaces(), std::vector<std::string>{driverInterface});
    // Disabling keeps the device and its binding, so enabling it is enough to clear the problem.
    EXPECT_TRUE(callOnDevice("ROOT\\DISPLAY\\0000", DIF_PROPERTYCHANGE, DICS_DISABLE));
    EXPECT_EQ(problemOf("ROOT\\DISPLAY\\0000"), 22);
    EXPECT_TRUE(callOnDevice("ROOT\\DISPLAY\\0000", DIF_PROPERTYCHANGE, DICS_ENABLE));
    EXPECT_EQ(problemOf("ROOT\\DISPLAY\\0000"), 0);

    EXPECT_TRUE(callOnDevice("ROOT\\DISPLAY\\0000", DIF_REMOVE)) << GetLastError();
    EXPECT_EQ(winshim::machineSetting("devices"), Json::array());
    // The lookup includes devices that are not present, so -1 shows that removal deletes the
    // device and does not merely hide it.
    EXPECT_EQ(problemOf("ROOT\\DISPLAY\\0000"), -1);
    EXPECT_TRUE(driverInterfaces(CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES).empty());
    EXPECT_FALSE(callOnDevice("ROOT\\DISPLAY\\0000", DIF_REMOVE));
    EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_DEVINST);
}

TEST(Devices, EachStepOfOneProcessIsFoundByTheNext)
{
    ScopedMachine machine;
    // The device is made in a child that has ended by the time the parent looks, so what the
    // parent finds must come from the shared machine and not from memory.
    ASSERT_TRUE(inChild(createDevice));
    EXPECT_EQ(findDevice(hardwareId), "ROOT\\DISPLAY\\0000");
    ASSERT_TRUE(inChild([] { return bindDriver(driverInf()); }));
    EXPECT_EQ(driverInterfaces(), std::vector<std::string>{driverInterface});
    // The binding was made by another child, and a third process sees both the device and its
    // working state.
    EXPECT_TRUE(inChild([] { return findDevice(hardwareId) == "ROOT\\DISPLAY\\0000" && problemOf("ROOT\\DISPLAY\\0000") == 0; }));
    ASSERT_TRUE(inChild([] { return callOnDevice("ROOT\\DISPLAY\\0000", DIF_REMOVE); }));
    EXPECT_TRUE(driverInterfaces(CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES).empty());
}

TEST(Devices, GeneratedIdsTakeTheFirstFreeNumber)
{
    // Number 0000 is taken by a device with another hardware id, so the two created here must
    // become 0001 and 0002.
    ScopedMachine machine(R"({"devices": [{"instanceId": "ROOT\\DISPLAY\\0000", "classGuid":
        "{4d36e968-e325-11ce-bfc1-08002be10318}", "hardwareIds": ["Root\\Other"]}]})");
    ASSERT_TRUE(createDevice());
    ASSERT_TRUE(createDevice());
    const Json devices = winshim::machineSetting("devices");
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[1]["instanceId"], "ROOT\\DISPLAY\\0001");
    EXPECT_EQ(devices[2]["instanceId"], "ROOT\\DISPLAY\\0002");
    // Both take the package, each with a driver key of its own.
    ASSERT_TRUE(bindDriver(driverInf()));
    // Driver keys are counted apart from instance ids: the device numbered 0002 is the second to
    // be bound and gets key 0001. The device that was there first has another hardware id and
    // stays without a package.
    EXPECT_EQ(winshim::machineSetting("devices")[2]["driverKey"], "{4d36e968-e325-11ce-bfc1-08002be10318}\\0001");
    EXPECT_FALSE(winshim::machineSetting("devices")[0].contains("driverPackage"));
}

TEST(Devices, BindingWithoutADeviceOrWithoutTheInfFails)
{
    ScopedMachine machine;
    EXPECT_FALSE(bindDriver(driverInf()));
    EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_DEVINST);
    // The package is staged all the same, for a device that comes later.
    EXPECT_EQ(winshim::machineSetting("driverStore")[0]["name"], "oem0.inf");
    ASSERT_TRUE(createDevice());
    // A matching device exists by now, so the missing file is the one reason left for the failure.
    EXPECT_FALSE(bindDriver(winshim::toUtf16(machine.folder() + "/missing.inf")));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(Devices, AProcessWithoutAdministratorRightsIsRefusedEveryChange)
{
    ScopedMachine machine(R"({"elevated": false})");
    const WString inf = driverInf();
    // Neither a device nor a package exists yet, so bind, unstage and uninstall would fail in any
    // case. That they report ERROR_ACCESS_DENIED shows that the rights are checked before anything
    // is looked up.
    const std::vector<std::pair<const char *, std::function<bool()>>> calls = {
        {"register", createDevice},
        {"bind", [&] { return bindDriver(inf); }},
        {"stage", [&] { return SetupCopyOEMInfW(inf.c_str(), nullptr, SPOST_PATH, 0, nullptr, 0, nullptr, nullptr) != 0; }},
        {"unstage", [] { return SetupUninstallOEMInfW(u"oem0.inf", 0, nullptr) != 0; }},
        {"uninstall", [&] { return DiUninstallDriverW(nullptr, inf.c_str(), 0, nullptr) != 0; }},
    };
    for (const auto &call : calls) {
        // Cleared before each call, so the error left by the one before cannot satisfy the check.
        SetLastError(0);
        EXPECT_FALSE(call.second()) << call.first;
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << call.first;
    }
    EXPECT_EQ(winshim::machineSetting("devices"), Json::array());
    // Null and not an empty list: nothing was ever staged, whereas a store that has lost its last
    // package reads as an empty list.
    EXPECT_TRUE(winshim::machineSetting("driverStore").is_null());

    // A process the shell started elevated may.
    setenv("WINSHIM_ELEVATED", "1", 1);
    EXPECT_TRUE(createDevice());
    EXPECT_TRUE(bindDriver(inf));
    // The variable belongs to the whole process, so left set it would make later tests elevated.
    unsetenv("WINSHIM_ELEVATED");
}

TEST(Devices, TheStoreKnowsAPackageByItsFileName)
{
    ScopedMachine machine;
    const WString inf = driverInf();
    WCHAR stored[MAX_PATH];
    WCHAR *part = nullptr;
    // With SP_COPY_REPLACEONLY a package is accepted just when the store already has it, and the
    // store is empty here.
    EXPECT_FALSE(SetupCopyOEMInfW(inf.c_str(), nullptr, SPOST_PATH, SP_COPY_REPLACEONLY, stored, MAX_PATH, nullptr, &part));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    ASSERT_TRUE(SetupCopyOEMInfW(inf.c_str(), nullptr, SPOST_PATH, 0, nullptr, 0, nullptr, nullptr));
    // The refusal still fills in the name under which the package is stored, so a caller can learn
    // it from the failure.
    EXPECT_FALSE(SetupCopyOEMInfW(inf.c_str(), nullptr, SPOST_PATH, 0, stored, MAX_PATH, nullptr, &part));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_EQ(winshim::narrow(part), "oem0.inf");
    // Cleared so that the name checked next comes from the next call. It points into stored, at
    // the file name after the last backslash.
    part = nullptr;
    EXPECT_TRUE(SetupCopyOEMInfW(inf.c_str(), nullptr, SPOST_PATH, SP_COPY_REPLACEONLY, stored, MAX_PATH, nullptr, &part));
    EXPECT_EQ(winshim::narrow(stored), "C:\\Windows\\INF\\oem0.inf");
    EXPECT_EQ(winshim::narrow(part), "oem0.inf");
    EXPECT_FALSE(SetupCopyOEMInfW(u"/no/such/VymoraIdd.inf", nullptr, SPOST_PATH, 0, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // Bound to a device, the package stays until it is forced out.
    ASSERT_TRUE(createDevice());
    ASSERT_TRUE(bindDriver(inf));
    EXPECT_FALSE(SetupUninstallOEMInfW(u"oem0.inf", 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INF_IN_USE_BY_DEVICES);
    // The name is matched in any case. Forcing the package out unbinds the device but does not
    // remove it: the device goes back to problem 28 and its interface disappears.
    EXPECT_TRUE(SetupUninstallOEMInfW(u"OEM0.INF", SUOI_FORCEDELETE, nullptr));
    EXPECT_EQ(problemOf("ROOT\\DISPLAY\\0000"), 28);
    EXPECT_TRUE(driverInterfaces(CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES).empty());
    EXPECT_FALSE(SetupUninstallOEMInfW(u"oem0.inf", 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(Devices, APackageIsRemovedThroughNewdevOrThroughTheStoreWhenNewdevLacksIt)
{
    for (const bool missing : {false, true}) {
        SCOPED_TRACE(missing);
        // Both rounds start from a fresh machine. The second plans the export as missing, which
        // the lookup below then shows as null.
        ScopedMachine machine(missing ? R"({"faults": {"DiUninstallDriverW": {"missing": true}}})" : "{}");
        const WString inf = driverInf();
        ASSERT_TRUE(createDevice());
        ASSERT_TRUE(bindDriver(inf));
        // The device goes first, since the store refuses to give up a package in use unless
        // forced, and neither way below uses force.
        ASSERT_TRUE(callOnDevice("ROOT\\DISPLAY\\0000", DIF_REMOVE));
        HMODULE newdev = LoadLibraryW(u"newdev.dll");
        ASSERT_NE(newdev, nullptr);
        using Uninstall = BOOL(WINAPI *)(HWND, LPCWSTR, DWORD, PBOOL);
        auto uninstall = reinterpret_cast<Uninstall>(GetProcAddress(newdev, "DiUninstallDriverW"));
        EXPECT_EQ(uninstall == nullptr, missing);
        if (uninstall) {
            EXPECT_TRUE(uninstall(nullptr, inf.c_str(), 0, nullptr));
            // The first call took the package away, so the second finds none that matches the
            // file.
            EXPECT_FALSE(uninstall(nullptr, inf.c_str(), 0, nullptr));
            EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
        } else {
            WCHAR stored[MAX_PATH];
            WCHAR *part = nullptr;
            // The store removes packages by their stored name, not by the original path. Copying
            // with SP_COPY_REPLACEONLY adds nothing and yields that name, oem0.inf.
            ASSERT_TRUE(SetupCopyOEMInfW(inf.c_str(), nullptr, SPOST_PATH, SP_COPY_REPLACEONLY, stored, MAX_PATH,
                                         nullptr, &part));
            EXPECT_TRUE(SetupUninstallOEMInfW(part, 0, nullptr));
        }
        EXPECT_EQ(winshim::machineSetting("driverStore"), Json::array());
        FreeLibrary(newdev);
    }
}

// A node of the simulated USB bus has no entry of its own until a package is bound to it: the binding
// writes one, keyed by the node's id, which the tree then shows on the node. A device that left the bus
// is no device to bind, and removing the package takes the binding away.
TEST(Devices, NodesOfTheUsbBusTakeAPackageThroughAnEntryOfTheirId)
{
    // The numbers are the decimal form of the ids used below: 6353 is 18D1 and 11521 is 2D01 in
    // hexadecimal. The two interfaces become the nodes MI_00 and MI_01, and the serial ends their
    // ids.
    ScopedMachine machine(R"({"usb": {"devices": [{"bus": 1, "ports": [4], "vendorId": 6353, "productId": 11521,
        "serial": "SIM1", "configurations": [{"value": 1, "interfaces": [
            {"altSettings": [{"class": [255, 255, 0]}]}, {"altSettings": [{"class": [255, 66, 1]}]}]}]}]}})");
    setenv("WINSHIM_USB", "sim", 1);
    const WString inf = driverInf();
    // bindDriver() has its hardware id fixed, so this one takes the id as an argument.
    const auto bind = [&](const char16_t *id) {
        BOOL reboot = TRUE;
        return UpdateDriverForPlugAndPlayDevicesW(nullptr, id, inf.c_str(), INSTALLFLAG_FORCE, &reboot) != 0;
    };
    const std::string accessory = "USB\\VID_18D1&PID_2D01&MI_00\\SIM1";
    // Builds the tree afresh on each call, so it shows the latest state. The node found lies
    // inside that local tree and is copied out before the tree goes away.
    const auto node = [](const std::string &id) {
        const Json tree = winshim::deviceTree();
        const Json *found = winshim::deviceById(tree, id);
        return found ? *found : Json();
    };

    // No device on the bus has product 2D00, so nothing matches and no entry is written.
    EXPECT_FALSE(bind(u"USB\\VID_18D1&PID_2D00"));
    EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_DEVINST);
    ASSERT_TRUE(bind(u"usb\\vid_18d1&pid_2d01&mi_00"));
    const Json entries = winshim::machineSetting("devices");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(winshim::textOf(entries[0]["instanceId"]), accessory);
    EXPECT_EQ(winshim::textOf(node(accessory)["driverPackage"]), "oem0.inf");
    EXPECT_EQ(winshim::textOf(node(accessory)["service"]), "WinUSB");
    EXPECT_TRUE(winshim::devicePresent(node(accessory)));
    // The other interface of the same device keeps its own state: binding MI_00 leaves MI_01
    // without a package.
    EXPECT_TRUE(node("USB\\VID_18D1&PID_2D01&MI_01\\SIM1")["driverPackage"].is_null());

    // Here the package is still bound, and the call succeeds without force, unlike
    // SetupUninstallOEMInfW, which refuses a package in use.
    EXPECT_TRUE(DiUninstallDriverW(nullptr, inf.c_str(), 0, nullptr));
    EXPECT_TRUE(node(accessory)["driverPackage"].is_null());
    // Empties the bus while the machine is in use, as if the device had been unplugged. The id
    // that was bound before then finds no device.
    machine.edit([](Json &m) { m["usb"]["devices"] = Json::array(); });
    EXPECT_FALSE(bind(u"USB\\VID_18D1&PID_2D01&MI_00"));
    EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_DEVINST);
    unsetenv("WINSHIM_USB");
}

TEST(Devices, BadSetsAndElementsAreRefused)
{
    // The one device is known but not present and belongs to a class other than display; the
    // refusals below depend on both facts.
    ScopedMachine machine(R"({"devices": [{"instanceId": "USB\\VID_18D1&PID_2D00\\1", "present": false,
        "classGuid": "{88bae032-5a81-49f0-bc3d-a4ff138216d6}", "hardwareIds": ["USB\\VID_18D1&PID_2D00"]}]})");
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    HDEVINFO present = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
    EXPECT_FALSE(SetupDiEnumDeviceInfo(present, 0, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    // The device is known to the machine, but a list of present devices does not open it.
    EXPECT_FALSE(SetupDiOpenDeviceInfoW(present, u"usb\\vid_18d1&pid_2d00\\1", nullptr, 0, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_DEVINST);
    HDEVINFO all = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
    EXPECT_TRUE(SetupDiEnumDeviceInfo(all, 0, &data));
    // The size tells the call which structure it was given, so a wrong one is refused although the
    // element exists. It is put right again before the next case.
    data.cbSize = 20;
    EXPECT_FALSE(SetupDiEnumDeviceInfo(all, 0, &data));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
    // A list made for one class accepts no device of another, so the refusal is a class mismatch,
    // not a missing device.
    HDEVINFO display = SetupDiCreateDeviceInfoList(&displayClass, nullptr);
    data.cbSize = sizeof data;
    EXPECT_FALSE(SetupDiOpenDeviceInfoW(display, u"USB\\VID_18D1&PID_2D00\\1", nullptr, 0, &data));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_MISMATCH);
    WCHAR name[4];
    DWORD needed = 0;
    EXPECT_FALSE(SetupDiClassNameFromGuidW(&displayClass, name, 4, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // The size counts the closing zero: Display has 7 letters, so 8 characters are needed and 4
    // are too few.
    EXPECT_EQ(needed, 8u);
    // driverClass names a class of interfaces and not of devices. The buffer is still too small,
    // yet the unknown class is what gets reported.
    EXPECT_FALSE(SetupDiClassNameFromGuidW(&driverClass, name, 4, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_CLASS);
    for (HDEVINFO set : {present, all, display})
        EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    // A handle can be destroyed once; afterwards it is no longer known as a list.
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(display));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}
