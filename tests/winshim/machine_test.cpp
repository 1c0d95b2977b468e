// The simulated machine file, its fault plan, and the registry, architecture and device-tree calls
// that read it.
#include "winshim/support/ScopedMachine.h"
#include "winshim/support/ThreadSleep.h"
#include "tests/support/Wait.h"

#include "winapi.h"
#include "winshim/machine/Machine.h"
#include "winshim/machine/MachineChangeWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <vector>

using winshim::Json;

namespace {

const char deviceClass[] = "{c6a7f9b4-3e2d-4b18-9a5c-7d1e0f84b62a}";
GUID driverClass = {0xC6A7F9B4, 0x3E2D, 0x4B18, {0x9A, 0x5C, 0x7D, 0x1E, 0x0F, 0x84, 0xB6, 0x2A}};

std::string twoDevices()
{
    return std::string(R"({"devices": [
        {"instanceId": "ROOT\\DISPLAY\\0000", "problem": 28,
         "interfaces": [{"class": ")") + deviceClass + R"(", "path": "\\\\?\\root#display#0000"}]},
        {"instanceId": "ROOT\\DISPLAY\\0001", "present": false,
         "interfaces": [{"class": ")" + deviceClass + R"(", "path": "\\\\?\\root#display#0001"}]}]})";
}

std::vector<WString> interfacePaths(ULONG flags)
{
    ULONG length = 0;
    EXPECT_EQ(CM_Get_Device_Interface_List_SizeW(&length, &driverClass, nullptr, flags), CR_SUCCESS);
    std::vector<WCHAR> buffer(length);
    EXPECT_EQ(CM_Get_Device_Interface_ListW(&driverClass, nullptr, buffer.data(), length, flags), CR_SUCCESS);
    std::vector<WString> paths;
    for (const WCHAR *p = buffer.data(); *p; p += WString(p).size() + 1)
        paths.emplace_back(p);
    return paths;
}

} // namespace

TEST(Json, ParsesWhatItWritesAndRefusesBrokenText)
{
    const std::string text = R"({"a":[1,2.5,true,null],"b":{"c":"x\"\u00e9\n"},"d":-3})";
    bool ok = false;
    const Json value = winshim::parseJson(text, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(winshim::dumpJson(winshim::parseJson(winshim::dumpJson(value))), winshim::dumpJson(value));
    EXPECT_EQ(winshim::textOf(value["b"]["c"]), "x\"\xc3\xa9\n");
    EXPECT_EQ(winshim::elements(value["a"]).size(), 4u);
    for (const char *broken : {"", "{", "[1,]", "{\"a\" 1}", "\"open", "1 2", "tru"}) {
        winshim::parseJson(broken, &ok);
        EXPECT_FALSE(ok) << broken;
    }
}

TEST(Json, TextNestedTooDeeplyIsRefusedBeforeItIsParsed)
{
    const auto nested = [](int depth) { return std::string(size_t(depth), '[') + std::string(size_t(depth), ']'); };
    bool ok = false;
    winshim::parseJson(nested(64), &ok);
    EXPECT_TRUE(ok);
    winshim::parseJson("[\"" + std::string(100, '[') + "\"]", &ok);
    EXPECT_TRUE(ok) << "brackets inside a string";
    // Copied and freed by recursion, such a value overflowed a thread's stack.
    winshim::parseJson(nested(65), &ok);
    EXPECT_FALSE(ok);
    winshim::parseJson(nested(1000000), &ok);
    EXPECT_FALSE(ok);

    ScopedMachine machine("{\"monitors\": " + nested(1000000) + "}");
    EXPECT_EQ(winshim::textOf(winshim::machineSetting("nativeMachine")), "x64") << "read as the built-in machine";
}

TEST(Machine, FileMembersOverrideTheBuiltInMachine)
{
    unsetenv("WINSHIM_MACHINE");
    EXPECT_EQ(winshim::intOf(winshim::machineSetting("windowsBuild")), 22631);
    ScopedMachine machine(R"({"windowsBuild": 10239})");
    EXPECT_EQ(winshim::intOf(winshim::machineSetting("windowsBuild")), 10239);
    EXPECT_EQ(winshim::textOf(winshim::machineSetting("nativeMachine")), "x64");
    RTL_OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    ASSERT_EQ(RtlGetVersion(&info), STATUS_SUCCESS);
    EXPECT_EQ(info.dwBuildNumber, 10239u);
}

// A side file written a piece at a time holds the pieces in their order, whichever way each reaches
// the file: small ones gathered in the writer's buffer, large ones as they come, between and after
// gathered ones, and a piece that fills the buffer exactly.
TEST(Machine, ASideFileWrittenInPiecesHoldsThemInOrder)
{
    ScopedMachine machine("{}");
    const std::vector<std::vector<size_t>> writes = {
        {10, 40000, 5, 300000, 7, 262144, 1},
        {32767, 32768, 1, 262143, 262144, 262145},
        {200000, 70000, 3},
    };
    for (const std::vector<size_t> &sizes : writes) {
        std::string expected;
        std::vector<std::string> pieces;
        for (size_t size : sizes) {
            pieces.emplace_back(size, char('a' + pieces.size()));
            expected += pieces.back();
        }
        ASSERT_TRUE(winshim::writeBesideMachine("pieces", [&](const winshim::BesidePut &put) {
            for (const std::string &piece : pieces)
                put(piece.data(), piece.size());
        }));
        EXPECT_TRUE(winshim::readBesideMachine("pieces") == expected) << sizes.front();
    }
}

TEST(Machine, CountedFaultsRunOutAndUncountedOnesStay)
{
    ScopedMachine machine(R"({"faults": {"A": {"result": 7, "times": 2}, "B": {"result": 9}}})");
    Json fault;
    EXPECT_TRUE(winshim::takeFault("A", fault));
    EXPECT_EQ(winshim::intOf(fault["result"]), 7);
    EXPECT_TRUE(winshim::takeFault("A", fault));
    EXPECT_FALSE(winshim::takeFault("A", fault));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(winshim::takeFault("B", fault));
    EXPECT_FALSE(winshim::takeFault("C", fault));
}

TEST(Registry, ReadsStringsWithTheirSizeAndRefusesOtherTypes)
{
    ScopedMachine machine(R"({"registry": {"HKLM\\Hardware\\Description\\System\\BIOS":
        {"SystemFamily": "Caf\u00e9", "Count": 3}}})");
    const char16_t *key = u"HARDWARE\\DESCRIPTION\\System\\BIOS";
    DWORD size = 0;
    DWORD type = 0;
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, key, u"systemfamily", RRF_RT_REG_SZ, &type, nullptr, &size),
              LSTATUS(ERROR_SUCCESS));
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 10u);
    char16_t small[2];
    DWORD smallSize = sizeof(small);
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, key, u"SystemFamily", RRF_RT_REG_SZ, nullptr, small, &smallSize),
              LSTATUS(ERROR_MORE_DATA));
    char16_t text[16];
    size = sizeof(text);
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, key, u"SystemFamily", RRF_RT_REG_SZ, nullptr, text, &size),
              LSTATUS(ERROR_SUCCESS));
    EXPECT_EQ(WString(text), WString(u"Caf\u00e9"));
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, key, u"Count", RRF_RT_REG_SZ, nullptr, text, &size),
              LSTATUS(ERROR_UNSUPPORTED_TYPE));
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, key, u"Missing", RRF_RT_REG_SZ, nullptr, text, &size),
              LSTATUS(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Nothing", u"SystemFamily", RRF_RT_REG_SZ, nullptr, text,
                           &size),
              LSTATUS(ERROR_FILE_NOT_FOUND));
}

TEST(NativeMachine, ReportsTheMachineAndCanFailOrGoMissing)
{
    struct Case {
        const char *machine;
        USHORT native;
    } cases[] = {{"x64", IMAGE_FILE_MACHINE_AMD64}, {"arm64", IMAGE_FILE_MACHINE_ARM64}, {"arm", IMAGE_FILE_MACHINE_ARM}};
    for (const Case &c : cases) {
        ScopedMachine machine(std::string(R"({"nativeMachine": ")") + c.machine + "\"}");
        USHORT process = 1;
        USHORT native = 0;
        ASSERT_TRUE(IsWow64Process2(GetCurrentProcess(), &process, &native));
        EXPECT_EQ(process, IMAGE_FILE_MACHINE_UNKNOWN);
        EXPECT_EQ(native, c.native) << c.machine;
    }
    ScopedMachine failing(R"({"faults": {"IsWow64Process2": {"lastError": 5, "times": 1}}})");
    HMODULE kernel32 = GetModuleHandleW(u"kernel32.dll");
    ASSERT_NE(GetProcAddress(kernel32, "IsWow64Process2"), nullptr);
    USHORT process = 0;
    USHORT native = 0;
    EXPECT_FALSE(IsWow64Process2(GetCurrentProcess(), &process, &native));
    EXPECT_EQ(GetLastError(), 5u);

    ScopedMachine missing(R"({"faults": {"IsWow64Process2": {"missing": true}}})");
    EXPECT_EQ(GetProcAddress(kernel32, "IsWow64Process2"), nullptr);
}

TEST(DeviceTree, ListsPresentOrAllInterfacesOfAClass)
{
    ScopedMachine machine(twoDevices());
    EXPECT_EQ(interfacePaths(CM_GET_DEVICE_INTERFACE_LIST_PRESENT), std::vector<WString>{u"\\\\?\\root#display#0000"});
    EXPECT_EQ(interfacePaths(CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES).size(), 2u);
    GUID other = driverClass;
    other.Data1 ^= 1;
    ULONG length = 0;
    ASSERT_EQ(CM_Get_Device_Interface_List_SizeW(&length, &other, nullptr, CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES),
              CR_SUCCESS);
    EXPECT_EQ(length, 1u);
    std::vector<WCHAR> tooSmall(3);
    EXPECT_EQ(CM_Get_Device_Interface_ListW(&driverClass, nullptr, tooSmall.data(), 3,
                                            CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES),
              CR_BUFFER_SMALL);
}

TEST(DeviceTree, FindsTheNodeOfAnInterfaceAndItsProblem)
{
    ScopedMachine machine(twoDevices());
    DEVPROPTYPE type = 0;
    ULONG size = 0;
    const WCHAR *path = u"\\\\?\\root#display#0001";
    ASSERT_EQ(CM_Get_Device_Interface_PropertyW(path, &DEVPKEY_Device_InstanceId, &type, nullptr, &size, 0),
              CR_BUFFER_SMALL);
    std::vector<WCHAR> id(size / 2 + 1);
    ASSERT_EQ(CM_Get_Device_Interface_PropertyW(path, &DEVPKEY_Device_InstanceId, &type,
                                                reinterpret_cast<PBYTE>(id.data()), &size, 0),
              CR_SUCCESS);
    EXPECT_EQ(WString(id.data()), WString(u"ROOT\\DISPLAY\\0001"));
    DEVINST node = 0;
    EXPECT_EQ(CM_Locate_DevNodeW(&node, id.data(), CM_LOCATE_DEVNODE_NORMAL), CR_NO_SUCH_DEVNODE);
    ASSERT_EQ(CM_Locate_DevNodeW(&node, id.data(), CM_LOCATE_DEVNODE_PHANTOM), CR_SUCCESS);

    WCHAR first[] = u"root\\display\\0000";
    ASSERT_EQ(CM_Locate_DevNodeW(&node, first, CM_LOCATE_DEVNODE_NORMAL), CR_SUCCESS);
    ULONG status = 0;
    ULONG problem = 0;
    ASSERT_EQ(CM_Get_DevNode_Status(&status, &problem, node, 0), CR_SUCCESS);
    EXPECT_TRUE(status & DN_HAS_PROBLEM);
    EXPECT_EQ(problem, 28u);
    EXPECT_EQ(CM_Get_DevNode_Status(&status, &problem, 99, 0), CR_NO_SUCH_DEVNODE);
}

namespace {

// Another process of the machine: a Python program that changes the file under the same lock, times
// times over, with change acting on the parsed machine m.
void editInOtherProcess(const std::string &path, const std::string &change, int times = 1)
{
    const std::string program = "import fcntl, json, sys\n"
                                "for i in range(" + std::to_string(times) + "):\n"
                                "    with open(sys.argv[1], 'r+') as f:\n"
                                "        fcntl.flock(f, fcntl.LOCK_EX)\n"
                                "        m = json.load(f)\n"
                                "        " + change + "\n"
                                "        f.seek(0)\n"
                                "        f.truncate()\n"
                                "        json.dump(m, f)\n";
    // posix_spawn, not system: forking a process under the address sanitizer takes seconds.
    const char *argv[] = {"python3", "-c", program.c_str(), path.c_str(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawnp(&child, "python3", nullptr, nullptr, const_cast<char **>(argv), environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

int64_t monitorX()
{
    return winshim::intOf(winshim::machineSetting("monitors")[0]["x"]);
}

} // namespace

TEST(Machine, AnotherProcessesChangeIsReadAtTheNextCall)
{
    ScopedMachine machine(R"({"monitors": [{"x": 0}]})");
    EXPECT_EQ(monitorX(), 0);
    editInOtherProcess(machine.path(),
                       "m['monitors'][0]['x'] = 7; m['faults'] = {'GetCursorPos': {'lastError': 31}}");
    EXPECT_EQ(monitorX(), 7);
    POINT p{};
    EXPECT_FALSE(GetCursorPos(&p));
    EXPECT_EQ(GetLastError(), 31u);
}

TEST(Machine, ChangesOfEqualSizeInQuickSuccessionAreReadDespiteTheCache)
{
    ScopedMachine machine(R"({"monitors": [{"x": 0}]})");
    EXPECT_EQ(monitorX(), 0);
    for (int x = 1; x <= 4; ++x) {
        machine.edit([&](Json &m) { m["monitors"][0]["x"] = x; });
        EXPECT_EQ(monitorX(), x);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(monitorX(), 4);
}

// The machine is read again when its file is written; a file put in its place (saved through a
// temporary file, or deleted and written anew) is read too, and so are the writes that follow.
TEST(Machine, AMachineFilePutInPlaceOfAnotherIsReadWithItsLaterWrites)
{
    struct Case {
        const char *how;
        bool renamed;
    } cases[] = {{"renamed over", true}, {"deleted and written anew", false}};
    for (const Case &c : cases) {
        ScopedMachine machine(R"({"monitors": [{"x": 0}]})");
        EXPECT_EQ(monitorX(), 0) << c.how;
        const std::string written = c.renamed ? machine.path() + ".new" : machine.path();
        if (!c.renamed)
            std::remove(machine.path().c_str());
        std::ofstream(written) << R"({"monitors": [{"x": 5}]})";
        if (c.renamed) {
            ASSERT_EQ(std::rename(written.c_str(), machine.path().c_str()), 0);
        }
        EXPECT_EQ(monitorX(), 5) << c.how;
        machine.edit([](Json &m) { m["monitors"][0]["x"] = 6; });
        EXPECT_EQ(monitorX(), 6) << c.how;
    }
}

TEST(Machine, TwoWritersAtOnceLoseNoChange)
{
    ScopedMachine machine(R"({"tally": 0})");
    std::thread other([&] { editInOtherProcess(machine.path(), "m['tally'] += 1", 200); });
    for (int i = 0; i < 200; ++i)
        winshim::updateMachine([](Json &m) { m["tally"] = winshim::intOf(m["tally"]) + 1; });
    other.join();
    EXPECT_EQ(winshim::intOf(winshim::machineSetting("tally")), 400);
}

namespace {

std::string fileText(const std::string &path)
{
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Whether the writer of the machine file at path is where the fault plan holds it: the whole new text
// lies beside the file, and the file holds that text followed by the end of the longer one before it.
bool heldBeforeTheCut(const std::string &path)
{
    const std::string pending = fileText(path + ".writing");
    const std::string file = fileText(path);
    return !pending.empty() && file.size() > pending.size() && file.compare(0, pending.size(), pending) == 0;
}

} // namespace

// A program may be killed at any moment, also in the middle of rewriting the machine file: no member
// is lost, and the next write puts the whole text back in place. The writer is killed where the fault
// plan holds it, at the worst moment: a shorter text written over a longer one, not yet cut to its
// length, leaves the file itself unreadable.
TEST(Machine, AWriterKilledInTheMiddleOfAWriteLosesNoMember)
{
    Json machine = Json::object();
    machine["tally"] = 0;
    machine["padding"] = std::string(4096, 'x');
    machine["monitors"] = Json::array();
    for (int i = 0; i < 2000; ++i)
        machine["monitors"].push_back(Json{{"name", "DISPLAY" + std::to_string(i)}, {"x", i}});
    // Far longer than any wait of the test: the writer never gets past the hold.
    machine["faults"][winshim::kMachineRewriteFault] = Json{{"delay", 3600000}, {"times", 1}};
    ScopedMachine scoped(winshim::dumpJson(machine));
    const pid_t writer = fork();
    if (writer == 0) {
        winshim::updateMachine([](Json &m) {
            m.erase("padding");
            m["tally"] = 1;
        });
        _exit(0);
    }
    ASSERT_GT(writer, 0);
    const bool held = waitUntil([&] { return heldBeforeTheCut(scoped.path()); });
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    ASSERT_TRUE(held) << "the writer was not held before its cut";
    EXPECT_FALSE(winshim::parseJson(fileText(scoped.path())).is_object()) << "the kill left the file readable";

    ASSERT_EQ(winshim::machineSetting("monitors").size(), 2000u);
    EXPECT_EQ(winshim::intOf(winshim::machineSetting("tally")), 1);
    EXPECT_TRUE(winshim::machineSetting("padding").is_null());
    winshim::updateMachine([](Json &m) { m["tally"] = winshim::intOf(m["tally"]) + 1; });
    const Json onDisk = winshim::parseJson(fileText(scoped.path()));
    EXPECT_EQ(onDisk.value("monitors", Json::array()).size(), 2000u);
    EXPECT_EQ(winshim::intOf(onDisk.value("tally", Json())), 2);
    struct stat pending {};
    EXPECT_NE(stat((scoped.path() + ".writing").c_str(), &pending), 0) << "the text beside the file was kept";
}

// A reader woken by the first write of a rewrite waits for the writer's lock, then reads the whole new
// text; the rewrite's later writes tell it nothing new, so the one rewrite is parsed once.
TEST(Machine, ARewriteSeenInProgressIsParsedOnce)
{
    ScopedMachine scoped(R"({"tally": 0})");
    const uint64_t before = winshim::machineGeneration();
    const int fd = open(scoped.path().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    flock(fd, LOCK_EX);
    const std::string text = R"({"tally": 1, "padding": "          "})";
    ASSERT_EQ(pwrite(fd, text.data(), 12, 0), 12);
    std::atomic<pid_t> tid{0};
    uint64_t seen = 0;
    std::thread reader([&] {
        tid = pid_t(syscall(SYS_gettid));
        seen = winshim::machineGeneration();
    });
    while (tid.load() == 0)
        std::this_thread::yield();
    if (threadStateReadable(tid))
        nextSleep(tid); // at the writer's lock
    ASSERT_EQ(pwrite(fd, text.data() + 12, text.size() - 12, 12), ssize_t(text.size() - 12));
    close(fd);
    reader.join();
    EXPECT_EQ(seen, before + 1);
    EXPECT_EQ(winshim::machineGeneration(), seen) << "the same text was parsed again";
    EXPECT_EQ(winshim::intOf(winshim::machineSetting("tally")), 1);
}

// A wait for finished writes is not ended by a write in progress, whose reader would only queue on the
// writer's lock, but by the writer's close, and by another file put in place of the machine file; a
// reader's close ends neither kind. The events are queued by the calls themselves, so each look at the
// waits right after a call tells what that call did.
TEST(Machine, AWaitForFinishedWritesEndsAtTheWritersCloseNotAtItsWrites)
{
    using winshim::MachineChangeWait;
    ScopedMachine scoped(R"({"tally": 0})");
    MachineChangeWait each;
    MachineChangeWait finished(MachineChangeWait::Wake::FinishedWrite);
    const int fd = open(scoped.path().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    flock(fd, LOCK_EX);
    const std::string text = R"({"tally": 1, "padding": "          "})";
    ASSERT_EQ(pwrite(fd, text.data(), 12, 0), 12);
    EXPECT_TRUE(each.takeChange());
    EXPECT_FALSE(finished.takeChange()) << "ended while the writer holds the lock";
    ASSERT_EQ(pwrite(fd, text.data() + 12, text.size() - 12, 12), ssize_t(text.size() - 12));
    EXPECT_FALSE(finished.takeChange()) << "ended while the writer holds the lock";
    close(fd);
    EXPECT_TRUE(finished.takeChange()) << "not ended by the writer's close";
    EXPECT_TRUE(each.takeChange());

    const int reader = open(scoped.path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    close(reader);
    EXPECT_FALSE(each.takeChange()) << "ended by a reader";
    EXPECT_FALSE(finished.takeChange()) << "ended by a reader";

    const std::string next = scoped.path() + ".new";
    std::ofstream(next) << R"({"tally": 2})";
    ASSERT_EQ(std::rename(next.c_str(), scoped.path().c_str()), 0);
    EXPECT_TRUE(each.takeChange());
    EXPECT_TRUE(finished.takeChange()) << "not ended by a file put in place of the machine file";
}

TEST(Machine, FaultsAreTakenCallByCallAsTheirTimesSay)
{
    struct Case {
        const char *entry;
        std::vector<bool> taken; // call by call
    } cases[] = {
        {R"({"lastError": 5, "times": 1})", {true, false, false, false}},
        {R"({"lastError": 5, "times": 3})", {true, true, true, false, false}},
        {R"({"lastError": 5})", {true, true, true, true, true}},
        {R"({"lastError": 5, "times": 0})", {false, false}},
        {R"({"delay": 1, "times": 2})", {false, false, false}},
    };
    for (const Case &c : cases) {
        ScopedMachine machine;
        machine.setFault("GetCursorPos", winshim::parseJson(c.entry));
        for (size_t call = 0; call < c.taken.size(); ++call) {
            POINT p{};
            EXPECT_EQ(GetCursorPos(&p) == FALSE, c.taken[call]) << c.entry << " call " << call;
        }
    }
}

TEST(Machine, ADelayHoldsTheCallWithOrWithoutAResult)
{
    for (const char *entry : {R"({"delay": 120})", R"({"delay": 120, "lastError": 5})"}) {
        ScopedMachine machine;
        machine.setFault("GetCursorPos", winshim::parseJson(entry));
        POINT p{};
        const auto start = std::chrono::steady_clock::now();
        const BOOL ok = GetCursorPos(&p);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, std::chrono::milliseconds(120)) << entry;
        // Only a delay taken in the wrong unit would come near: 120 seconds.
        EXPECT_LT(took, std::chrono::seconds(60)) << entry;
        EXPECT_EQ(ok == FALSE, winshim::member(winshim::parseJson(entry), "lastError").is_number()) << entry;
    }
}

TEST(Machine, AMissingModuleNeitherLoadsNorIsFoundAndAMissingExportIsNotFound)
{
    ScopedMachine machine(R"({"faults": {"shcore.dll": {"missing": true}}})");
    EXPECT_EQ(LoadLibraryExW(u"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_NE(GetModuleHandleW(u"ntdll.dll"), nullptr);
    machine.setFault("ntdll.dll", Json{{"missing", true}});
    EXPECT_EQ(GetModuleHandleW(u"ntdll.dll"), nullptr);
    machine.edit([](Json &m) { m["faults"] = {{"GetDpiForMonitor", {{"missing", true}}}}; });
    HMODULE shcore = LoadLibraryExW(u"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    ASSERT_NE(shcore, nullptr);
    EXPECT_EQ(GetProcAddress(shcore, "GetDpiForMonitor"), nullptr);
    EXPECT_NE(GetProcAddress(shcore, "SetProcessDpiAwareness"), nullptr);
    machine.edit([](Json &m) { m["faults"] = Json::object(); });
    EXPECT_NE(GetProcAddress(shcore, "GetDpiForMonitor"), nullptr);
    FreeLibrary(shcore);
}

TEST(Machine, CountedCallsAppearInObserved)
{
    ScopedMachine machine(R"({"countCalls": ["GetCursorPos", "EnumDisplayDevicesW"]})");
    POINT p{};
    for (int i = 0; i < 3; ++i)
        GetCursorPos(&p);
    DISPLAY_DEVICEW device{};
    device.cb = sizeof device;
    EnumDisplayDevicesW(nullptr, 0, &device, 0);
    EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, nullptr);
    const Json observed = machine.observed();
    EXPECT_EQ(winshim::intOf(observed["calls"]["GetCursorPos"]), 3);
    EXPECT_EQ(winshim::intOf(observed["calls"]["EnumDisplayDevicesW"]), 1);
    EXPECT_FALSE(observed["calls"].contains("EnumDisplaySettingsW"));
}

TEST(Machine, ObservationsReachTheFileByThemselves)
{
    ScopedMachine machine;
    winshim::observe("blits", Json{{"width", 4}});
    winshim::observe("blits", Json{{"width", 8}});
    Json blits;
    ASSERT_TRUE(waitUntil([&] {
        blits = winshim::member(winshim::machineSetting("observed"), "blits");
        return winshim::elements(blits).size() >= 2;
    }));
    ASSERT_EQ(winshim::elements(blits).size(), 2u);
    EXPECT_EQ(winshim::intOf(blits[1]["width"]), 8);
}

// Once everything is written and nothing is watched, the writer rests: each later observation must
// wake it, or it would reach the file only when the process exits.
TEST(Machine, ObservationsAfterTheWriterRestedReachTheFile)
{
    ScopedMachine machine;
    for (size_t round = 1; round <= 3; ++round) {
        winshim::observe("blits", Json{{"round", round}});
        ASSERT_TRUE(waitUntil([&] {
            return winshim::elements(winshim::member(winshim::machineSetting("observed"), "blits")).size() >= round;
        })) << "round " << round;
    }
    winshim::tallyMonitor("\\\\.\\DISPLAY1", "copies");
    ASSERT_TRUE(waitUntil([&] {
        const Json monitors = winshim::member(winshim::machineSetting("observed"), "monitors");
        return winshim::intOf(winshim::member(winshim::member(monitors, "\\\\.\\DISPLAY1"), "copies")) == 1;
    }));
}

TEST(Machine, TheWatcherNoticesAnotherProcessesChange)
{
    ScopedMachine machine(R"({"lid": "open"})");
    std::atomic<int> changes{0};
    const int id = winshim::watchMachine([&] { changes.fetch_add(1); });
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(changes.load(), 0);
    editInOtherProcess(machine.path(), "m['lid'] = 'shut'");
    EXPECT_TRUE(waitUntil([&] { return changes.load() >= 1; }));
    winshim::unwatchMachine(id);
}

// The watcher sleeps until the file is written: a file put in place of the watched one (renamed over
// it, or deleted and written anew) is watched in its turn, and so are the writes that follow.
TEST(Machine, TheWatcherFollowsAMachineFilePutInPlaceOfAnother)
{
    for (const bool renamed : {true, false}) {
        ScopedMachine machine(R"({"lid": "open"})");
        std::atomic<int> changes{0};
        const int id = winshim::watchMachine([&] { changes.fetch_add(1); });
        const std::string written = renamed ? machine.path() + ".new" : machine.path();
        if (!renamed)
            std::remove(machine.path().c_str());
        std::ofstream(written) << R"({"lid": "shut"})";
        if (renamed) {
            ASSERT_EQ(std::rename(written.c_str(), machine.path().c_str()), 0);
        }
        EXPECT_TRUE(waitUntil([&] { return changes.load() >= 1; })) << (renamed ? "renamed" : "written anew");
        const int before = changes.load();
        editInOtherProcess(machine.path(), "m['lid'] = 'open'");
        EXPECT_TRUE(waitUntil([&] { return changes.load() > before; })) << (renamed ? "renamed" : "written anew");
        winshim::unwatchMachine(id);
    }
}
