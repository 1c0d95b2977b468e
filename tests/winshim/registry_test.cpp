// The simulated registry's keys and values: opening and creating keys of both roots, text, number and
// byte values written into the machine file and read back, access rights, and the fault plan.
#include "winshim/support/ScopedMachine.h"

#include "winapi.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

using winshim::Json;

namespace {

const char16_t runKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Reads the file through edit with a callback that just copies the section out. The result is a
// snapshot, so a test has to call this after the writes it wants to see.
Json fileRegistry(ScopedMachine &machine)
{
    Json registry;
    machine.edit([&](Json &m) { registry = m["registry"]; });
    return registry;
}

// A failure is reported here but does not stop the test; the key stays null unless the call filled
// it in. The optional disposition tells a newly created key from one that was already there.
HKEY createKey(HKEY root, const char16_t *path, REGSAM access, DWORD *disposition = nullptr)
{
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key, disposition),
              LSTATUS(ERROR_SUCCESS));
    return key;
}

// The registry counts bytes and expects the terminating null among them: "new" is passed as (3 +
// 1) * 2 = 8 bytes.
LSTATUS setText(HKEY key, const char16_t *name, const WString &text)
{
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                          DWORD((text.size() + 1) * sizeof(char16_t)));
}

// A null path reads from the key given as root itself. An empty result can mean an empty value or
// a failed read, so a caller that must tell them apart passes status. Text that does not fit in
// 256 characters with its null counts as a failed read.
WString readText(HKEY root, const char16_t *path, const char16_t *name, LSTATUS *status = nullptr)
{
    char16_t text[256] = {};
    DWORD size = sizeof text;
    const LSTATUS got = RegGetValueW(root, path, name, RRF_RT_REG_SZ, nullptr, text, &size);
    if (status)
        *status = got;
    return got == LSTATUS(ERROR_SUCCESS) ? WString(text) : WString();
}

} // namespace

TEST(RegistryWrites, ACreatedKeyAndItsTextLandInTheMachineFile)
{
    ScopedMachine machine(R"({"registry": {}})");
    DWORD disposition = 0;
    // Both rights are asked for because the same handle writes the text and then reads it back.
    HKEY key = createKey(HKEY_CURRENT_USER, runKey, KEY_SET_VALUE | KEY_QUERY_VALUE, &disposition);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    ASSERT_EQ(setText(key, u"Halvorne Vare", u"\"C:\\Caf\u00e9\\Vymora.exe\" --login"), LSTATUS(ERROR_SUCCESS));
    // The name is looked up in another case than it was written in, while the file, checked below,
    // must keep the spelling of the write.
    EXPECT_EQ(readText(key, nullptr, u"halvorne vare"), WString(u"\"C:\\Caf\u00e9\\Vymora.exe\" --login"));
    EXPECT_EQ(RegCloseKey(key), LSTATUS(ERROR_SUCCESS));
    const Json registry = fileRegistry(machine);
    // The file holds UTF-8, so the single UTF-16 unit 00E9 has to come back as the two bytes C3
    // A9.
    EXPECT_EQ(winshim::textOf(registry["HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"]["Halvorne Vare"]),
              "\"C:\\Caf\xc3\xa9\\Vymora.exe\" --login");
    // Different case and a trailing backslash must still lead to the key made above. A second key
    // under the new spelling would show as REG_CREATED_NEW_KEY.
    HKEY again = createKey(HKEY_CURRENT_USER, u"SOFTWARE\\microsoft\\Windows\\CurrentVersion\\RUN\\", KEY_READ,
                           &disposition);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    RegCloseKey(again);
}

TEST(RegistryWrites, AValueKeepsItsListedNameAndTakesTheNewData)
{
    ScopedMachine machine(R"({"registry": {"HKCU\\Software\\Test": {"Name": "old", "Count": 1}}})");
    HKEY key = createKey(HKEY_CURRENT_USER, u"software\\test", KEY_WRITE);
    ASSERT_EQ(setText(key, u"NAME", u"new"), LSTATUS(ERROR_SUCCESS));
    const DWORD number = 42;
    ASSERT_EQ(RegSetValueExW(key, u"count", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&number), sizeof number),
              LSTATUS(ERROR_SUCCESS));
    // A DWORD value must be exactly four bytes long; two are refused, even for a value that
    // exists.
    EXPECT_EQ(RegSetValueExW(key, u"Count", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&number), 2),
              LSTATUS(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(RegSetValueExW(key, u"Other", 0, 7, reinterpret_cast<const BYTE *>(&number), sizeof number),
              LSTATUS(ERROR_INVALID_PARAMETER));
    RegCloseKey(key);
    // Comparing the whole section proves several things at once: the key, "Name" and "Count" keep
    // the spelling they were listed with, the data is new, and neither refused write left anything
    // behind, such as a value named "Other".
    EXPECT_EQ(winshim::dumpJson(fileRegistry(machine)), R"({"HKCU\\Software\\Test":{"Count":42,"Name":"new"}})");
}

TEST(RegistryValues, BytesAreReadAndWrittenAsArraysOfByteNumbers)
{
    // "Item" is a valid byte value. "Odd" holds 256, one more than a byte can carry, and is there
    // to be refused.
    ScopedMachine machine(R"({"registry": {"HKCU\\Approved": {"Item": [3, 0, 255], "Odd": [1, 256]}}})");
    BYTE bytes[8] = {};
    DWORD size = sizeof bytes;
    DWORD type = 0;
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, u"Approved", u"Item", RRF_RT_REG_BINARY, &type, bytes, &size),
              LSTATUS(ERROR_SUCCESS));
    EXPECT_EQ(type, REG_BINARY);
    // An ASSERT, because the comparison after it takes exactly three bytes from the buffer.
    ASSERT_EQ(size, 3u);
    EXPECT_EQ(std::vector<BYTE>(bytes, bytes + 3), (std::vector<BYTE>{3, 0, 255}));
    // A byte value is not turned into text: the type filter refuses it.
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, u"Approved", u"Item", RRF_RT_REG_SZ, nullptr, bytes, &size),
              LSTATUS(ERROR_UNSUPPORTED_TYPE));
    // One number out of range spoils the whole list; it is neither cut to a byte nor returned in
    // part.
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, u"Approved", u"Odd", RRF_RT_REG_BINARY, nullptr, bytes, &size),
              LSTATUS(ERROR_UNSUPPORTED_TYPE));
    HKEY key = createKey(HKEY_CURRENT_USER, u"Approved", KEY_SET_VALUE);
    const BYTE written[] = {2, 0, 0, 0, 9};
    ASSERT_EQ(RegSetValueExW(key, u"Item", 0, REG_BINARY, written, sizeof written), LSTATUS(ERROR_SUCCESS));
    RegCloseKey(key);
    // Five bytes replace the former three completely.
    EXPECT_EQ(winshim::dumpJson(fileRegistry(machine)["HKCU\\Approved"]["Item"]), "[2,0,0,0,9]");
}

TEST(RegistryKeys, OpeningFindsListedKeysAndTheKeysAboveThem)
{
    ScopedMachine machine(R"({"registry": {"HKCU\\Software\\A\\B": {"V": "x"}}})");
    // Just Software\A\B is listed, so Software\A has to be found as a key implied by the one below
    // it. Software\AB shares its first letters but is a different path component, and nothing
    // exists below B or under the other root. A null path opens the root itself, and a handle that
    // is no known key is refused.
    struct Case {
        HKEY root;
        const char16_t *path;
        LSTATUS status;
    } cases[] = {
        {HKEY_CURRENT_USER, u"Software\\A\\B", ERROR_SUCCESS},
        {HKEY_CURRENT_USER, u"software\\a", ERROR_SUCCESS},
        {HKEY_CURRENT_USER, u"Software\\A\\", ERROR_SUCCESS},
        {HKEY_CURRENT_USER, u"Software\\AB", ERROR_FILE_NOT_FOUND},
        {HKEY_CURRENT_USER, u"Software\\A\\B\\C", ERROR_FILE_NOT_FOUND},
        {HKEY_LOCAL_MACHINE, u"Software\\A", ERROR_FILE_NOT_FOUND},
        {HKEY_CURRENT_USER, nullptr, ERROR_SUCCESS},
        {reinterpret_cast<HKEY>(uintptr_t(0x1234)), u"Software", ERROR_INVALID_HANDLE},
    };
    for (const Case &c : cases) {
        // Starts from a non-null dummy, so the check below proves that a failed open clears the
        // result and does not merely leave it alone.
        HKEY key = reinterpret_cast<HKEY>(uintptr_t(1));
        EXPECT_EQ(RegOpenKeyExW(c.root, c.path, 0, KEY_READ, &key), c.status) << (c.path ? c.path[0] : u'-');
        EXPECT_EQ(key != nullptr, c.status == LSTATUS(ERROR_SUCCESS));
        if (key) {
            EXPECT_EQ(RegCloseKey(key), LSTATUS(ERROR_SUCCESS));
        }
    }
    HKEY a = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\A", 0, KEY_READ, &a), LSTATUS(ERROR_SUCCESS));
    // The handle of an implied key must serve as the starting point of a relative path like that
    // of a listed one.
    EXPECT_EQ(readText(a, u"B", u"V"), WString(u"x"));
    RegCloseKey(a);
    // The first close ended the handle, so a second is refused. A predefined root, in contrast,
    // accepts the close.
    EXPECT_EQ(RegCloseKey(a), LSTATUS(ERROR_INVALID_HANDLE));
    EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), LSTATUS(ERROR_SUCCESS));
}

TEST(RegistryKeys, ChangesNeedTheRightToSetValues)
{
    ScopedMachine machine(R"({"registry": {"HKCU\\K": {"V": "x"}}})");
    HKEY reader = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"K", 0, KEY_QUERY_VALUE, &reader), LSTATUS(ERROR_SUCCESS));
    EXPECT_EQ(setText(reader, u"V", u"y"), LSTATUS(ERROR_ACCESS_DENIED));
    EXPECT_EQ(RegDeleteValueW(reader, u"V"), LSTATUS(ERROR_ACCESS_DENIED));
    RegCloseKey(reader);
    HKEY writer = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"K", 0, KEY_SET_VALUE, &writer), LSTATUS(ERROR_SUCCESS));
    char16_t text[8];
    DWORD size = sizeof text;
    // Rights work in both directions: a handle opened just for writing may not read, even though
    // the value is there.
    EXPECT_EQ(RegGetValueW(writer, nullptr, u"V", RRF_RT_REG_SZ, nullptr, text, &size), LSTATUS(ERROR_ACCESS_DENIED));
    // Deleting ignores case as well, and the repeat finds nothing because the first call really
    // removed the value.
    EXPECT_EQ(RegDeleteValueW(writer, u"v"), LSTATUS(ERROR_SUCCESS));
    EXPECT_EQ(RegDeleteValueW(writer, u"V"), LSTATUS(ERROR_FILE_NOT_FOUND));
    RegCloseKey(writer);
    // Removing the last value leaves the key in place, empty.
    EXPECT_EQ(winshim::dumpJson(fileRegistry(machine)), R"({"HKCU\\K":{}})");
}

TEST(RegistryWrites, TheFirstWriteKeepsTheBuiltInRegistry)
{
    // With no registry section in the file, reads are answered from the built-in keys. The first
    // write adds a section, and the built-in values must still be found afterwards beside the new
    // one.
    ScopedMachine machine("{}");
    HKEY key = createKey(HKEY_CURRENT_USER, u"Software\\New", KEY_SET_VALUE);
    ASSERT_EQ(setText(key, u"V", u"x"), LSTATUS(ERROR_SUCCESS));
    RegCloseKey(key);
    EXPECT_EQ(readText(HKEY_LOCAL_MACHINE, u"HARDWARE\\DESCRIPTION\\System\\BIOS", u"SystemFamily"),
              WString(u"Workstation"));
    EXPECT_EQ(readText(HKEY_CURRENT_USER, u"Software\\New", u"V"), WString(u"x"));
}

TEST(RegistryWrites, WithoutAMachineFileTheRegistryIsReadOnly)
{
    const char *previous = std::getenv("WINSHIM_MACHINE");
    // Copied before unsetenv, since the pointer from getenv need not stay valid once the
    // environment changes. The null test on previous also keeps an unset variable apart from an
    // empty one when it is restored.
    const std::string saved = previous ? previous : "";
    unsetenv("WINSHIM_MACHINE");
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\New", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                              nullptr),
              LSTATUS(ERROR_ACCESS_DENIED));
    EXPECT_EQ(key, nullptr);
    // Uses the predefined root directly, as no key can be created here. The 4 bytes are one UTF-16
    // character and its null.
    EXPECT_EQ(RegSetValueExW(HKEY_LOCAL_MACHINE, u"V", 0, REG_SZ, reinterpret_cast<const BYTE *>(u"x"), 4),
              LSTATUS(ERROR_ACCESS_DENIED));
    // Reading goes on working from the built-in keys; just changes are denied.
    EXPECT_EQ(readText(HKEY_LOCAL_MACHINE, u"HARDWARE\\DESCRIPTION\\System\\BIOS", u"SystemVersion"), WString(u"1.0"));
    if (previous)
        setenv("WINSHIM_MACHINE", saved.c_str(), 1);
}

TEST(RegistryFaults, EveryCallTakesItsOwnEntry)
{
    ScopedMachine machine(R"({"registry": {"HKCU\\K": {"V": "x"}}})");
    // Opened before any fault is planned, so the value calls in the loop have a working key and
    // fail through their own entry.
    HKEY key = createKey(HKEY_CURRENT_USER, u"K", KEY_READ | KEY_WRITE);
    // An entry with a result returns that number as the status. An empty entry falls back to the
    // call's own default: access denied for opening, creating and setting, file not found for
    // reading.
    struct Case {
        const char *api;
        Json fault;
        LSTATUS status;
    } cases[] = {
        {"RegOpenKeyExW", {{"result", 2}}, ERROR_FILE_NOT_FOUND},
        {"RegOpenKeyExW", Json::object(), ERROR_ACCESS_DENIED},
        {"RegCreateKeyExW", Json::object(), ERROR_ACCESS_DENIED},
        {"RegGetValueW", Json::object(), ERROR_FILE_NOT_FOUND},
        {"RegGetValueW", {{"result", 5}}, ERROR_ACCESS_DENIED},
        {"RegSetValueExW", Json::object(), ERROR_ACCESS_DENIED},
        {"RegDeleteValueW", {{"result", 1018}}, 1018},
    };
    for (const Case &c : cases) {
        // Clears the entry of the previous round, so each case runs with a single fault in force.
        machine.edit([](Json &m) { m["faults"] = Json::object(); });
        machine.setFault(c.api, c.fault);
        HKEY opened = nullptr;
        LSTATUS status = ERROR_SUCCESS;
        const std::string api = c.api;
        if (api == "RegOpenKeyExW")
            status = RegOpenKeyExW(HKEY_CURRENT_USER, u"K", 0, KEY_READ, &opened);
        else if (api == "RegCreateKeyExW")
            status = RegCreateKeyExW(HKEY_CURRENT_USER, u"K", 0, nullptr, 0, KEY_READ, nullptr, &opened, nullptr);
        else if (api == "RegGetValueW")
            readText(key, nullptr, u"V", &status);
        else if (api == "RegSetValueExW")
            status = setText(key, u"V", u"y");
        else
            status = RegDeleteValueW(key, u"V");
        EXPECT_EQ(status, c.status) << c.api;
        // For the open and create cases this shows that a faulted call hands out no key; the
        // others never touch the variable.
        EXPECT_EQ(opened, nullptr) << c.api;
    }
    machine.edit([](Json &m) { m["faults"] = Json::object(); });
    // The value is still "x", so neither the faulted write of "y" nor the faulted delete changed
    // anything.
    EXPECT_EQ(readText(key, nullptr, u"V"), WString(u"x"));
    machine.setFault("RegCloseKey", Json::object());
    EXPECT_EQ(RegCloseKey(key), LSTATUS(ERROR_INVALID_HANDLE));
    // The fault is lifted first, so the refusal of the next close can come just from the handle
    // being closed already.
    machine.edit([](Json &m) { m["faults"] = Json::object(); });
    EXPECT_EQ(RegCloseKey(key), LSTATUS(ERROR_INVALID_HANDLE)) << "the faulted close still closed it";
}

TEST(RegistryFaults, ACountedDenialRunsOut)
{
    // The entry applies to one call: the first write uses it up and is denied, and the identical
    // second write succeeds.
    ScopedMachine machine(R"({"faults": {"RegSetValueExW": {"result": 5, "times": 1}}})");
    HKEY key = createKey(HKEY_CURRENT_USER, u"K", KEY_SET_VALUE);
    EXPECT_EQ(setText(key, u"V", u"x"), LSTATUS(ERROR_ACCESS_DENIED));
    EXPECT_EQ(setText(key, u"V", u"x"), LSTATUS(ERROR_SUCCESS));
    RegCloseKey(key);
}
