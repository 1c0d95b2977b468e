// Simulated processes beside the real ones (Explorer of the simulated desktop): the process list, their
// images, sessions and tokens, their end and what they save on the way, starts under a token; and the
// class-id text and known folders the shell's records use.
#include "winshim/base/Utf.h"
#include "winshim/include/winapi.h"

#include "tests/support/Ceiling.h"
#include "winshim/support/ScopedMachine.h"

#include <gtest/gtest.h>

#include <map>
#include <unistd.h>

using winshim::Json;

namespace {

// Above 4194304, the highest limit Linux allows for process ids, so it can't meet the id of a real
// process in the same list.
constexpr DWORD explorerPid = 5000000;
const char trayNotify[] =
    "HKCU\\Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\TrayNotify";

// Fields in extra are added to the Explorer entry or replace those of the same name, so each test
// states just what differs. The machine's own session is 2 as well, which puts the test process
// and Explorer in one session.
std::string explorerMachine(const Json &extra = Json::object())
{
    Json explorer = {{"pid", explorerPid}, {"image", "C:\\Windows\\explorer.exe"}, {"user", "alice"}, {"session", 2}};
    explorer.update(extra);
    return Json{{"simulatedProcesses", {explorer}}, {"sessionId", 2}}.dump();
}

// The process list as {pid: exe name}.
std::map<DWORD, std::u16string> processList()
{
    std::map<DWORD, std::u16string> list;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    EXPECT_NE(snapshot, INVALID_HANDLE_VALUE);
    PROCESSENTRY32W entry{};
    // The size has to be filled in before the first call, which otherwise fails.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        list[entry.th32ProcessID] = entry.szExeFile;
    // Tells a list that was read to its end from one that broke off. It must be checked before
    // CloseHandle, which may change the last error.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    CloseHandle(snapshot);
    return list;
}

// The size goes in as the room in the buffer and comes back as the length without the null, so the
// text is built from exactly that many characters.
std::u16string imageOf(HANDLE process)
{
    WCHAR path[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    return QueryFullProcessImageNameW(process, 0, path, &size) ? std::u16string(path, size) : u"<none>";
}

// Goes from token to SID to account name. The buffer is larger than TOKEN_USER because the SID
// that User.Sid points to is stored in it too, so it must outlive the lookup. The domain is
// requested but not used.
std::string userOf(HANDLE token)
{
    BYTE buffer[64] = {};
    DWORD size = 0;
    WCHAR name[64] = {};
    WCHAR domain[64] = {};
    DWORD nameSize = 64;
    DWORD domainSize = 64;
    SID_NAME_USE use;
    if (!GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)
        || !LookupAccountSidW(nullptr, reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid, name, &nameSize, domain,
                              &domainSize, &use))
        return "<none>";
    return winshim::toUtf8(name);
}

} // namespace

TEST(SimulatedProcesses, ListedBesideTheRealOnesWithImageSessionAndToken)
{
    ScopedMachine machine(explorerMachine());
    const auto list = processList();
    EXPECT_EQ(list.at(explorerPid), u"explorer.exe");
    EXPECT_TRUE(list.count(DWORD(getpid())));
    DWORD session = 0;
    EXPECT_TRUE(ProcessIdToSessionId(explorerPid, &session));
    EXPECT_EQ(session, 2u);
    // The test's own process is real, yet its session comes from the machine's sessionId.
    EXPECT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
    EXPECT_EQ(session, 2u);
    // No process has this id here; another test sees it given to the first process started.
    EXPECT_FALSE(ProcessIdToSessionId(explorerPid + 4, &session));
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, explorerPid);
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(imageOf(process), u"C:\\Windows\\explorer.exe");
    HANDLE token = nullptr;
    HANDLE copy = nullptr;
    // TOKEN_DUPLICATE is what DuplicateTokenEx needs. The user is then read from the copy, which
    // shows that the duplicate keeps the identity of the original.
    ASSERT_TRUE(OpenProcessToken(process, TOKEN_DUPLICATE | TOKEN_QUERY, &token));
    ASSERT_TRUE(DuplicateTokenEx(token, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary, &copy));
    EXPECT_EQ(userOf(copy), "alice");
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    // A zero timeout asks without waiting: a process that still runs is not signalled, which
    // agrees with STILL_ACTIVE above.
    EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_TIMEOUT);
    for (HANDLE h : {copy, token, process})
        EXPECT_TRUE(CloseHandle(h));
}

TEST(SimulatedProcesses, AccessTheEntryDeniesIsRefused)
{
    ScopedMachine machine(explorerMachine({{"deniedAccess", PROCESS_VM_READ}}));
    // One denied right among those requested refuses the whole open; it is not dropped from the
    // handle quietly. The open below leaves that right out and succeeds.
    EXPECT_EQ(OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ, FALSE, explorerPid), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, explorerPid);
    EXPECT_NE(process, nullptr);
    CloseHandle(process);
}

TEST(SimulatedProcesses, TerminatingEndsItAndStoresWhatItSaves)
{
    // Shaped like the registry section: key path, then value name, then data, here a list of
    // bytes.
    const Json saved = {{trayNotify, {{"IconStreams", {20, 0, 0, 0}}}}};
    ScopedMachine machine(explorerMachine({{"savesOnExit", saved}}));
    // SYNCHRONIZE is needed for the wait on the handle that follows the termination.
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, explorerPid);
    ASSERT_NE(process, nullptr);
    EXPECT_TRUE(TerminateProcess(process, 1));
    EXPECT_EQ(WaitForSingleObject(process, kWaitCeilingMs), WAIT_OBJECT_0);
    DWORD code = 0;
    // The handle outlives the process and still gives the exit code passed to TerminateProcess,
    // although the id can no longer be opened or listed.
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, 1u);
    CloseHandle(process);
    EXPECT_FALSE(processList().count(explorerPid));
    EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, explorerPid), nullptr);
    Json stored;
    machine.edit([&](Json &m) { stored = m["registry"][trayNotify]["IconStreams"]; });
    EXPECT_EQ(stored, Json::array({20, 0, 0, 0}));
    // The whole list is compared, so exactly one call may have been recorded.
    EXPECT_EQ(winshim::member(machine.observed(), "processes"),
              Json::array({{{"call", "TerminateProcess"}, {"pid", explorerPid}, {"exitCode", 1}}}));
}

TEST(SimulatedProcesses, AProcessThatRefusesToEndRuns)
{
    ScopedMachine machine(explorerMachine({{"refuseTerminate", true}}));
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, explorerPid);
    // Here the ending itself is refused, not the access as with deniedAccess, and the process must
    // stay in the list afterwards.
    EXPECT_FALSE(TerminateProcess(process, 1));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(processList().count(explorerPid));
    CloseHandle(process);
}

TEST(SimulatedProcesses, StartsUnderATokenOrAsTheCaller)
{
    ScopedMachine machine(explorerMachine());
    HANDLE token = nullptr;
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, explorerPid);
    ASSERT_TRUE(OpenProcessToken(process, TOKEN_QUERY, &token));
    // A string that can be written to, because CreateProcessW may change its command line in place
    // and so takes a non-const pointer.
    std::u16string line = u"\"c:\\windows\\explorer.exe\"";
    STARTUPINFOW startup{};
    PROCESS_INFORMATION info{};
    EXPECT_FALSE(CreateProcessWithTokenW(token, 0, nullptr, line.data(), 0, nullptr, nullptr, &startup, &info));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << "cb must be set";
    startup.cb = sizeof startup;
    ASSERT_TRUE(CreateProcessWithTokenW(token, 0, nullptr, line.data(), 0, nullptr, nullptr, &startup, &info));
    // The new process gets the id 4 above Explorer's: 5000000 + 4 = 5000004.
    EXPECT_EQ(info.dwProcessId, explorerPid + 4);
    // No application name was passed, so the image comes from the command line, without its quotes
    // and with its case kept.
    EXPECT_EQ(imageOf(info.hProcess), u"c:\\windows\\explorer.exe");
    EXPECT_TRUE(CloseHandle(info.hProcess));
    EXPECT_TRUE(CloseHandle(info.hThread));
    machine.setFault("CreateProcessW", {{"lastError", 2}});
    EXPECT_FALSE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    EXPECT_EQ(GetLastError(), 2u);
    const Json observed = winshim::member(machine.observed(), "processes");
    // Three starts were tried, but the one without cb and the faulted one failed, and failed
    // starts leave no record.
    ASSERT_EQ(observed.size(), 1u);
    EXPECT_EQ(observed[0]["user"], "alice");
    EXPECT_EQ(observed[0]["commandLine"], "\"c:\\windows\\explorer.exe\"");
    const auto list = processList();
    // Its handles were closed above, yet it is still listed: closing handles does not end a
    // process.
    EXPECT_EQ(list.at(explorerPid + 4), u"explorer.exe");
    CloseHandle(token);
    CloseHandle(process);
}

TEST(ClassIds, TextIsBracedUpperCaseAndReadsBackInEitherCase)
{
    LPOLESTR text = nullptr;
    ASSERT_EQ(StringFromCLSID(FOLDERID_Windows, &text), S_OK);
    EXPECT_EQ(std::u16string(text), u"{F38BF404-1D43-42F2-9305-67DE0B28FC23}");
    // StringFromCLSID allocates the text, and the caller has to release it with this function.
    CoTaskMemFree(text);
    CLSID id{};
    EXPECT_EQ(CLSIDFromString(u"{f38bf404-1d43-42f2-9305-67de0b28fc23}", &id), NOERROR);
    EXPECT_TRUE(id == FOLDERID_Windows);
    // The rejected forms include a missing closing brace, no braces at all, G in place of a hex
    // digit, and a character after the closing brace.
    for (const char16_t *bad : {u"", u"{F38BF404-1D43-42F2-9305-67DE0B28FC23", u"F38BF404-1D43-42F2-9305-67DE0B28FC23",
                                u"{F38BF404-1D43-42F2-9305-67DE0B28FC2G}", u"{F38BF404-1D43-42F2-9305-67DE0B28FC23}x"})
        EXPECT_EQ(CLSIDFromString(bad, &id), CO_E_CLASSSTRING);
}

TEST(KnownFolders, PlacedByTheWindowsFolderAndOverridable)
{
    // A null entry marks a folder as having no path; the lookup of FOLDERID_ProgramFiles below has
    // to fail because of it.
    ScopedMachine machine(
        Json{{"windowsDirectory", "D:\\Win"}, {"knownFolders", {{"{905E63B6-C1BF-494E-B29C-65B732D3D21A}", nullptr}}}}
            .dump());
    PWSTR path = nullptr;
    ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_System, 0, nullptr, &path), S_OK);
    EXPECT_EQ(std::u16string(path), u"D:\\Win\\System32");
    CoTaskMemFree(path);
    EXPECT_TRUE(FAILED(SHGetKnownFolderPath(FOLDERID_ProgramFiles, 0, nullptr, &path)));
    // A failed lookup must clear the pointer, which until then still held the address freed above.
    EXPECT_EQ(path, nullptr);
    WCHAR folder[MAX_PATH] = {};
    // "D:\Win" has 6 characters and needs room for 7 with its null. A buffer of 6 is too small, so
    // the call returns the size needed; with enough room it returns the length without the null,
    // 6.
    EXPECT_EQ(GetWindowsDirectoryW(folder, 6), 7u);
    EXPECT_EQ(GetWindowsDirectoryW(folder, MAX_PATH), 6u);
    EXPECT_EQ(std::u16string(folder), u"D:\\Win");
}
