/*
 * Checks listener tables, process handles and tokens, argument splitting and program launches,
 * largely against real child processes. Listener processes supply a known port and process id,
 * which the helpers look up again through the Win32 calls. A ScopedMachine's settings can override
 * how a process appears or behaves, such as its user or its refusal to end, and the machine
 * records the launches that were tried. Tests that need the host kernel or start host programs
 * skip themselves under emulation.
 */
#include "tests/support/Ceiling.h"
#include "tests/support/Emulation.h"
#include "winshim/base/Utf.h"
#include "winshim/include/winapi.h"
#include "winshim/shell/CommandLineSplit.h"

#include "support/Emulation.h"
#include "winshim/support/ListenerProcess.h"
#include "winshim/support/ScopedMachine.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <vector>

namespace {

// The owning process of the row for port in the table of family, 0 when none; also checks the size
// handshake of the first call.
template <typename Table>
DWORD ownerOf(ULONG family, unsigned short port)
{
    DWORD size = 0;
    EXPECT_EQ(GetExtendedTcpTable(nullptr, &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0),
              ERROR_INSUFFICIENT_BUFFER);
    EXPECT_GT(size, 0u);
    // The table can grow between the two calls, so there is room for 64 more DWORDs, 256 bytes.
    // DWORD elements also give the table its alignment.
    std::vector<DWORD> buffer(size / sizeof(DWORD) + 64);
    size = DWORD(buffer.size() * sizeof(DWORD));
    auto *table = reinterpret_cast<Table *>(buffer.data());
    EXPECT_EQ(GetExtendedTcpTable(table, &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0), NO_ERROR);
    // The port is held in network byte order: 8080, 0x1F90, reads as 0x901F on a little-endian
    // host until ntohs swaps it.
    for (DWORD i = 0; i < table->dwNumEntries; ++i)
        if (ntohs(static_cast<unsigned short>(table->table[i].dwLocalPort)) == port) {
            EXPECT_EQ(table->table[i].dwState, MIB_TCP_STATE_LISTEN);
            return table->table[i].dwOwningPid;
        }
    return 0;
}

// Goes from process to token to SID to account name. The bracketed results are no accounts: the
// first means that the process or its token could not be opened, the second that the lookup of the
// SID failed.
std::u16string accountOf(DWORD pid)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    HANDLE token = nullptr;
    if (!process || !OpenProcessToken(process, TOKEN_QUERY, &token))
        return u"<none>";
    DWORD size = 0;
    EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &size));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // The SID that User.Sid points to lies in this buffer as well, so the buffer must live until
    // the lookup is done.
    std::vector<BYTE> buffer(size);
    EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(), size, &size));
    WCHAR name[256] = {};
    WCHAR domain[256] = {};
    DWORD nameSize = 256;
    DWORD domainSize = 256;
    SID_NAME_USE use;
    const auto *user = reinterpret_cast<const TOKEN_USER *>(buffer.data());
    const bool found = LookupAccountSidW(nullptr, user->User.Sid, name, &nameSize, domain, &domainSize, &use);
    CloseHandle(token);
    CloseHandle(process);
    return found ? std::u16string(name, nameSize) : u"<unmapped>";
}

std::u16string ownUser()
{
    WCHAR name[256] = {};
    DWORD size = 256;
    EXPECT_TRUE(GetUserNameW(name, &size));
    return name;
}

// Process handles are descriptors of the host kernel's processes.
class Processes : public ::testing::Test
{
protected:
    void SetUp() override { SKIP_UNDER_EMULATION("process descriptors of the host kernel"); }
};

} // namespace

TEST(ProcessTables, ListenersAreFoundWithTheirProcessInTheirFamilysTable)
{
    SKIP_UNDER_EMULATION("the listener tables of the host's /proc");
    ListenerProcess v4;
    ListenerProcess v6(true);
    ASSERT_TRUE(v4.ok());
    EXPECT_EQ(ownerOf<MIB_TCPTABLE_OWNER_PID>(AF_INET, v4.port()), DWORD(v4.pid()));
    EXPECT_EQ(ownerOf<MIB_TCP6TABLE_OWNER_PID>(AF_INET6, v4.port()), 0u);
    if (!v6.ok())
        GTEST_SKIP() << "no IPv6 loopback here";
    EXPECT_EQ(ownerOf<MIB_TCP6TABLE_OWNER_PID>(AF_INET6, v6.port()), DWORD(v6.pid()));
    EXPECT_EQ(ownerOf<MIB_TCPTABLE_OWNER_PID>(AF_INET, v6.port()), 0u);
}

TEST(ProcessTables, ATableTooSmallAsksForMore)
{
    // Four bytes hold the row count and no row. The size handed back must cover at least the
    // structure with its one declared row.
    DWORD size = 4;
    DWORD tiny = 0;
    EXPECT_EQ(GetExtendedTcpTable(&tiny, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0),
              ERROR_INSUFFICIENT_BUFFER);
    EXPECT_GE(size, DWORD(sizeof(MIB_TCPTABLE_OWNER_PID)));
}

TEST_F(Processes, AProcessTellsItsProgramAndOwner)
{
    ScopedMachine machine;
    ListenerProcess other;
    ASSERT_TRUE(other.ok());
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(other.pid()));
    ASSERT_NE(process, nullptr);
    WCHAR path[MAX_PATH] = {};
    DWORD length = MAX_PATH;
    ASSERT_TRUE(QueryFullProcessImageNameW(process, 0, path, &length));
    char own[4096] = {};
    // The listener is expected to run the same executable as the test. readlink adds no
    // terminator; the zeroed array and the byte held back supply it.
    ASSERT_GT(readlink("/proc/self/exe", own, sizeof own - 1), 0);
    EXPECT_EQ(winshim::toUtf8(std::u16string(path, length)), own);
    DWORD small = 3;
    EXPECT_FALSE(QueryFullProcessImageNameW(process, 0, path, &small));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    CloseHandle(process);
    EXPECT_EQ(accountOf(DWORD(other.pid())), ownUser());
    EXPECT_FALSE(ownUser().empty());
}

TEST_F(Processes, TheMachineCanShowAProcessAsAnotherUsers)
{
    ScopedMachine machine;
    ListenerProcess other;
    ASSERT_TRUE(other.ok());
    machine.edit([&other](winshim::Json &m) { m["processes"][std::to_string(other.pid())] = {{"user", "margit"}}; });
    EXPECT_EQ(accountOf(DWORD(other.pid())), u"margit");
}

TEST_F(Processes, AProcessThatIsGoneCannotBeOpened)
{
    ListenerProcess other;
    ASSERT_TRUE(other.ok());
    const int pid = other.pid();
    other.end();
    EXPECT_EQ(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, DWORD(pid)), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(Processes, TerminateEndsTheProcessAndItsHandleIsSignalled)
{
    ScopedMachine machine;
    ListenerProcess other;
    ASSERT_TRUE(other.ok());
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, DWORD(other.pid()));
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_TIMEOUT);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    // Termination need not be complete when the call returns, so the exit code is read only after
    // the handle is signalled.
    ASSERT_TRUE(TerminateProcess(process, 7));
    EXPECT_EQ(WaitForSingleObject(process, kWaitCeilingMs), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_TRUE(CloseHandle(process));
    EXPECT_FALSE(other.running());
}

TEST_F(Processes, AProcessMarkedAsRefusingIsNotEnded)
{
    ScopedMachine machine;
    ListenerProcess other;
    ASSERT_TRUE(other.ok());
    machine.edit([&other](winshim::Json &m) {
        m["processes"][std::to_string(other.pid())] = {{"refuseTerminate", true}};
    });
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, DWORD(other.pid()));
    // Opening with the terminate right still works; the refusal shows only in the call itself. The
    // 100 ms wait then confirms that the process did not end shortly after.
    ASSERT_NE(process, nullptr);
    EXPECT_FALSE(TerminateProcess(process, 1));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(WaitForSingleObject(process, 100), WAIT_TIMEOUT);
    CloseHandle(process);
    EXPECT_TRUE(other.running());
}

TEST(CommandLineSplit, ArgumentsAreCutAsAWindowsProgramCutsThem)
{
    // Backslashes act as escapes only before a quote. In a\\"b c" the two become one and the quote
    // opens a quoted part, giving a\b c; in a\"b the quote is literal. A doubled quote inside
    // quotes yields one quote and the part stays quoted, so "a""b" c gives a"b and c. An empty
    // pair of quotes is an empty argument, while an empty tail gives none.
    const struct {
        std::u16string tail;
        std::vector<std::string> arguments;
    } cases[] = {
        {u"", {}},
        {u"  --repair-driver  ", {"--repair-driver"}},
        {u"--install-driver \"C:\\Program Files\\Vare\\a.inf\"",
         {"--install-driver", "C:\\Program Files\\Vare\\a.inf"}},
        {u"a\tb", {"a", "b"}},
        {u"\"\"", {""}},
        {u"a\\\\b", {"a\\\\b"}},
        {u"a\\\\\"b c\"", {"a\\b c"}},
        {u"a\\\"b", {"a\"b"}},
        {u"\"a\"\"b\" c", {"a\"b", "c"}},
        {u"x\"y z\"w", {"xy zw"}},
        {u"trailing\\", {"trailing\\"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(winshim::splitWindowsArguments(c.tail), c.arguments) << winshim::toUtf8(c.tail);
}

namespace {

// Returns the process handle, which the caller must close, or null with the last error left for
// the test to read. SEE_MASK_NOCLOSEPROCESS is what makes hProcess available.
HANDLE shellRun(const char16_t *verb, const std::u16string &file, const std::u16string &parameters)
{
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
    info.lpVerb = verb;
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = SW_HIDE;
    return ShellExecuteExW(&info) ? info.hProcess : nullptr;
}

// Polls up to 500 times with pauses of 10 ms, about 5 seconds. STILL_ACTIVE, 259, comes back if
// the process outlasts that; a shell's status of 0 to 255 cannot be mistaken for it. 0xDEAD marks
// a failed query.
DWORD exitCodeOf(HANDLE process)
{
    DWORD code = STILL_ACTIVE;
    for (int i = 0; i < 500 && code == STILL_ACTIVE; ++i) {
        if (!GetExitCodeProcess(process, &code))
            return 0xDEAD;
        if (code == STILL_ACTIVE)
            usleep(10000);
    }
    return code;
}

} // namespace

TEST(Shell, RunasStartsTheProgramMarkedElevatedAndHandsBackItsProcess)
{
    SKIP_UNDER_EMULATION("starts /bin/sh");
    ScopedMachine machine;
    // The status shows the mark: with WINSHIM_ELEVATED set to 1 the shell exits with 13, and
    // without it with 03, which is 3. The short sleep leaves time to see the process still active.
    HANDLE process = shellRun(u"runas", u"/bin/sh", u"-c \"sleep 0.2; exit ${WINSHIM_ELEVATED:-0}3\"");
    ASSERT_NE(process, nullptr);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(exitCodeOf(process), 13u);
    EXPECT_EQ(exitCodeOf(process), 13u);
    EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_OBJECT_0);
    CloseHandle(process);
    const winshim::Json shell = machine.observed()["shell"];
    ASSERT_EQ(shell.size(), 1u);
    EXPECT_EQ(shell[0]["verb"], "runas");
    EXPECT_EQ(shell[0]["file"], "/bin/sh");
    EXPECT_EQ(shell[0]["parameters"], "-c \"sleep 0.2; exit ${WINSHIM_ELEVATED:-0}3\"");
}

TEST(Shell, OpenStartsTheProgramUnmarked)
{
    SKIP_UNDER_EMULATION("starts /bin/sh");
    ScopedMachine machine;
    HANDLE process = shellRun(u"open", u"/bin/sh", u"-c \"exit ${WINSHIM_ELEVATED:-0}3\"");
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(exitCodeOf(process), 3u);
    CloseHandle(process);
}

TEST(Shell, ADeclinedPromptOrAMissingProgramStartsNothing)
{
    ScopedMachine machine(R"({"shell": {"declineElevation": true}})");
    EXPECT_EQ(shellRun(u"runas", u"/bin/true", u""), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CANCELLED);
    // Lifts the refusal, so the next launch fails only because the program is missing.
    machine.edit([](winshim::Json &m) { m.erase("shell"); });
    // Skipping here rather than at the top keeps the declined launch checked under emulation.
    SKIP_UNDER_EMULATION("qemu-user reports a child whose exec failed as started");
    EXPECT_EQ(shellRun(u"runas", u"/no/such/program", u""), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // Launches that failed are recorded too: the declined one and the missing program make 2.
    EXPECT_EQ(machine.observed()["shell"].size(), 2u);
}
