/*
 * Calls the power-scheme functions of powrprof through pointers looked up at run time, on machines
 * whose plans and faults come from JSON settings. Powrprof loads the library and looks up its
 * exports when it is constructed, so the machine and the faults that remove exports must be in
 * place before it. The remaining tests cover execution states, reading and deleting files, the
 * environment and the clock.
 */
#include "winapi.h"
#include "winshim/base/Utf.h"
#include "winshim/support/ScopedMachine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

using winshim::Json;

// This plan and the next match the scheme names in the JSON further down: three numeric fields,
// then eight bytes in order, giving 381b4222-f694-41f0-9685-ff5bb260df2e here.
constexpr GUID balanced = {0x381b4222, 0xf694, 0x41f0, {0x96, 0x85, 0xff, 0x5b, 0xb2, 0x60, 0xdf, 0x2e}};
constexpr GUID other = {0xa1841308, 0x3541, 0x4fab, {0xbc, 0x81, 0xf7, 0x15, 0x56, 0xf2, 0x0b, 0x4a}};
constexpr GUID buttons = {0x4f971e89, 0xeebd, 0x4455, {0xa8, 0xde, 0x9e, 0x59, 0x04, 0x0e, 0x73, 0x47}};
constexpr GUID lidClose = {0x5ca83367, 0x6e45, 0x459f, {0xa2, 0x7b, 0x47, 0x6b, 0x1d, 0x01, 0xc9, 0x36}};

// The product reaches powrprof through GetProcAddress only.
struct Powrprof {
    // Must stay ahead of the pointers: members are initialised in the order of declaration, and
    // the lookups below read module.
    HMODULE module = LoadLibraryExW(VY_W("powrprof.dll"), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    decltype(&PowerGetActiveScheme) getActive = find<decltype(&PowerGetActiveScheme)>("PowerGetActiveScheme");
    decltype(&PowerSetActiveScheme) setActive = find<decltype(&PowerSetActiveScheme)>("PowerSetActiveScheme");
    decltype(&PowerReadACValueIndex) readAc = find<decltype(&PowerReadACValueIndex)>("PowerReadACValueIndex");
    decltype(&PowerReadDCValueIndex) readDc = find<decltype(&PowerReadDCValueIndex)>("PowerReadDCValueIndex");
    decltype(&PowerWriteACValueIndex) writeAc = find<decltype(&PowerWriteACValueIndex)>("PowerWriteACValueIndex");

    // Gives null both when the library did not load and when the export is missing, so a test can
    // check the pointer before calling it.
    template <typename F>
    F find(const char *name) const
    {
        return module ? reinterpret_cast<F>(GetProcAddress(module, name)) : nullptr;
    }
    ~Powrprof()
    {
        if (module)
            FreeLibrary(module);
    }

    // The callee allocates the GUID and the caller frees it with LocalFree, which returns null on
    // success; the value is therefore copied first. If no scheme comes back, the result is an
    // all-zero GUID that equals neither plan.
    GUID active() const
    {
        GUID *scheme = nullptr;
        EXPECT_EQ(getActive(nullptr, &scheme), ERROR_SUCCESS);
        const GUID copy = scheme ? *scheme : GUID{};
        EXPECT_EQ(LocalFree(scheme), nullptr);
        return copy;
    }
};

TEST(WinshimPowerTest, TheDefaultMachineHasOneBalancedPlanThatSleepsOnLidClose)
{
    ScopedMachine machine;
    Powrprof power;
    ASSERT_NE(power.getActive, nullptr);
    EXPECT_TRUE(power.active() == balanced);
    // 9 is not an expected value, so a read that leaves its output alone cannot pass.
    DWORD ac = 9, dc = 9;
    EXPECT_EQ(power.readAc(nullptr, &balanced, &buttons, &lidClose, &ac), ERROR_SUCCESS);
    EXPECT_EQ(power.readDc(nullptr, &balanced, &buttons, &lidClose, &dc), ERROR_SUCCESS);
    EXPECT_EQ(ac, 1u);
    EXPECT_EQ(dc, 1u);

    EXPECT_EQ(power.writeAc(nullptr, &balanced, &buttons, &lidClose, 0), ERROR_SUCCESS);
    EXPECT_EQ(power.readAc(nullptr, &balanced, &buttons, &lidClose, &ac), ERROR_SUCCESS);
    EXPECT_EQ(ac, 0u);
    EXPECT_EQ(power.readDc(nullptr, &balanced, &buttons, &lidClose, &dc), ERROR_SUCCESS);
    EXPECT_EQ(dc, 1u) << "the written machine keeps the rest of the built-in plan";
}

TEST(WinshimPowerTest, PlansComeFromTheMachineFile)
{
    // The active plan is written in braces and capitals and the first plan in neither, and both
    // spellings must match the binary GUIDs.
    ScopedMachine machine(R"({"power": {"activeScheme": "{A1841308-3541-4FAB-BC81-F71556F20B4A}",
        "schemes": {"381b4222-f694-41f0-9685-ff5bb260df2e": {"lidCloseAc": 2, "lidCloseDc": 3},
                    "{A1841308-3541-4FAB-BC81-F71556F20B4A}": {"lidCloseAc": 0, "lidCloseDc": 0}}}})");
    Powrprof power;
    EXPECT_TRUE(power.active() == other);
    EXPECT_EQ(power.setActive(nullptr, &balanced), ERROR_SUCCESS);
    EXPECT_TRUE(power.active() == balanced);
    DWORD value = 0;
    EXPECT_EQ(power.readAc(nullptr, &balanced, &buttons, &lidClose, &value), ERROR_SUCCESS);
    EXPECT_EQ(value, 2u);

    const GUID unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(power.readAc(nullptr, &unknown, &buttons, &lidClose, &value), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(power.writeAc(nullptr, &unknown, &buttons, &lidClose, 0), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(power.setActive(nullptr, &unknown), ERROR_FILE_NOT_FOUND);
    // Subgroup and setting are swapped here, so the pair names nothing even though the plan
    // exists.
    EXPECT_EQ(power.readAc(nullptr, &balanced, &lidClose, &buttons, &value), ERROR_FILE_NOT_FOUND);
}

TEST(WinshimPowerTest, TheFaultPlanFailsCallsAndTakesExportsAway)
{
    ScopedMachine machine;
    // The fault applies to one call: the first read returns 5 and the second succeeds.
    machine.setFault("PowerReadDCValueIndex", {{"result", 5}, {"times", 1}});
    machine.setFault("PowerSetActiveScheme", {{"missing", true}});
    Powrprof power;
    EXPECT_EQ(power.setActive, nullptr);
    DWORD value = 0;
    EXPECT_EQ(power.readDc(nullptr, &balanced, &buttons, &lidClose, &value), 5u);
    EXPECT_EQ(power.readDc(nullptr, &balanced, &buttons, &lidClose, &value), ERROR_SUCCESS);

    machine.setFault("powrprof.dll", {{"missing", true}});
    EXPECT_EQ(LoadLibraryW(VY_W("powrprof.dll")), nullptr);
}

TEST(WinshimPowerTest, ExecutionStatesAreObserved)
{
    ScopedMachine machine;
    SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED);
    EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED);
    // Both calls are recorded in order. ES_CONTINUOUS is 0x80000000, and the display flag 2 and
    // the system flag 1 bring the first entry to 0x80000003.
    EXPECT_EQ(winshim::member(machine.observed(), "SetThreadExecutionState"), Json::array({0x80000003u, 0x80000000u}));
}

TEST(WinshimFileTest, FilesAreReadFlushedAndDeletedAndFoldersMade)
{
    ScopedMachine machine;
    const std::u16string folder = winshim::toUtf16(machine.folder()) + u"\\made";
    EXPECT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    EXPECT_FALSE(CreateDirectoryW(folder.c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

    const std::u16string path = folder + u"\\note.txt";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    EXPECT_TRUE(WriteFile(file, "hello\n", 6, &done, nullptr));
    EXPECT_TRUE(FlushFileBuffers(file));
    CloseHandle(file);

    file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    char buffer[16] = {};
    // The file position moves with each read: of the 6 bytes written, 4 come first, then the
    // remaining 2 although 16 were asked for, then 0. Only the first done bytes of the buffer
    // belong to the latest read.
    EXPECT_TRUE(ReadFile(file, buffer, 4, &done, nullptr));
    EXPECT_EQ(std::string(buffer, done), "hell");
    EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &done, nullptr));
    EXPECT_EQ(std::string(buffer, done), "o\n");
    EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &done, nullptr));
    EXPECT_EQ(done, 0u) << "the end of the file reads as nothing, not as a failure";
    CloseHandle(file);

    EXPECT_TRUE(DeleteFileW(path.c_str()));
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(WinshimCrtTest, EnvironmentAndTimeAreTheRealOnes)
{
    // The two escaped bytes are the UTF-8 form of U+00E9, which must arrive as a single UTF-16
    // unit.
    setenv("VY_POWER_TEST", "caf\xc3\xa9", 1);
    const WCHAR *value = _wgetenv(VY_W("VY_POWER_TEST"));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(std::u16string(value), u"caf\u00e9");
    unsetenv("VY_POWER_TEST");
    EXPECT_EQ(_wgetenv(VY_W("VY_POWER_TEST")), nullptr);

    int64_t stored = 0;
    const int64_t now = _time64(&stored);
    EXPECT_EQ(now, stored);
    // The two clock readings may fall on either side of a second's change, so a difference of 1 is
    // allowed.
    EXPECT_LE(std::abs(now - int64_t(std::time(nullptr))), 1);
}

} // namespace
