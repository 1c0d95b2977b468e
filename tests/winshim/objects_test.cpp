/*
 * Checks the Win32 event, wait and file calls against a simulated machine on a POSIX host. The
 * fixture holds that machine for the length of a test, and named events are looked up both within
 * one process and across fork. Event tests follow an object from creation through setting and
 * waiting to the closing of its handles, while the file tests work in the machine's own folder.
 * GetLastError is read before the next Win32 call, which could replace it.
 */
#include "winapi.h"

#include "winshim/base/Utf.h"
#include "tests/support/Ceiling.h"
#include "winshim/support/ScopedMachine.h"
#include "winshim/support/ThreadSleep.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Each test gets a machine of its own, so its named objects meet nobody else's.
class ObjectsTest : public ::testing::Test {
protected:
    void setSession(int id) { machine_.edit([id](winshim::Json &m) { m["sessionId"] = id; }); }

    // Blocks until the child ends and reaps it. A child killed by a signal gives -1, which no
    // regular exit status of 0 to 255 can equal.
    static int exitCodeOf(pid_t child)
    {
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    ScopedMachine machine_{R"({"sessionId": 1})"};
};

const WCHAR name[] = VY_W("Local\\ObjectsTestEvent");

TEST_F(ObjectsTest, NamedEventIsSharedWhileHeldAndFreshAfterwards)
{
    EXPECT_EQ(OpenEventW(EVENT_MODIFY_STATE, FALSE, name), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    HANDLE first = CreateEventW(nullptr, TRUE, FALSE, name);
    ASSERT_NE(first, nullptr);
    // Both creations return a handle; only the last error tells a new event from one that was
    // already there.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE second = CreateEventW(nullptr, TRUE, FALSE, name);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(first));
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0) << "manual reset keeps the state";

    EXPECT_TRUE(CloseHandle(first));
    HANDLE opened = OpenEventW(EVENT_MODIFY_STATE, FALSE, name);
    ASSERT_NE(opened, nullptr) << "still held by the second handle";
    EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(opened));
    EXPECT_TRUE(CloseHandle(second));

    // With the last handle closed the event is gone. The old one was left set, so the time-out
    // below shows that the new one did not inherit its state.
    EXPECT_EQ(OpenEventW(EVENT_MODIFY_STATE, FALSE, name), nullptr);
    HANDLE fresh = CreateEventW(nullptr, TRUE, FALSE, name);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT);
    CloseHandle(fresh);
    EXPECT_FALSE(CloseHandle(fresh));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(ObjectsTest, WaitsReportTheSignalledEventOrTheTimeOut)
{
    HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE automatic = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    const HANDLE both[2] = {manual, automatic};

    // The result carries the index of the event that ended the wait: the second array entry gives
    // WAIT_OBJECT_0 + 1. Taking an auto-reset event also clears it, so the same wait then runs out
    // after 20 ms.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 20), WAIT_TIMEOUT) << "the auto-reset event was taken";

    // The delay makes it likely that the main thread is already blocked when the set comes. An
    // early set gives the same result, because a manual-reset event stays set.
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        SetEvent(manual);
    });
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0);
    setter.join();
    EXPECT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

    const HANDLE bad[2] = {manual, reinterpret_cast<HANDLE>(intptr_t(4000))};
    EXPECT_EQ(WaitForMultipleObjects(2, bad, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(0, both, FALSE, 0), WAIT_FAILED);
    CloseHandle(manual);
    CloseHandle(automatic);
}

TEST_F(ObjectsTest, SetEventWakesAWaiterInAnotherProcess)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name);
    const pid_t child = fork();
    if (child == 0) {
        HANDLE mine = OpenEventW(SYNCHRONIZE, FALSE, name);
        // _exit leaves without running the copied fixture's destructor or the test runner's exit
        // handlers, which belong to the parent. Status 0 means the wait was woken; 1 means the
        // open failed or the wait did not succeed.
        _exit(mine && WaitForSingleObject(mine, kWaitCeilingMs) == WAIT_OBJECT_0 ? 0 : 1);
    }
    // Gives the child time to reach its wait. A late child still passes, since the event stays set
    // and the parent keeps its handle open until the child has ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    SetEvent(event);
    EXPECT_EQ(exitCodeOf(child), 0);
    CloseHandle(event);
}

// A wait that includes a named event sleeps on the machine's shared wake counter. Sets of an unnamed
// event it does not wait for leave it asleep (Windows wakes only the event's own waiters); a set of an
// unnamed event in such a wait ends it.
TEST_F(ObjectsTest, UnnamedEventWakesOnlyItsOwnWaits)
{
    HANDLE named = CreateEventW(nullptr, FALSE, FALSE, name);
    HANDLE other = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE own = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    const HANDLE waited[2] = {named, own};
    std::atomic<pid_t> tid{0};
    std::atomic<DWORD> result{WAIT_FAILED};
    std::thread waiter([&] {
        tid = pid_t(syscall(SYS_gettid));
        result = WaitForMultipleObjects(2, waited, FALSE, kWaitCeilingMs);
    });
    while (tid.load() == 0)
        std::this_thread::yield();
    // The waiter must be released and joined before the skip returns, because destroying a
    // std::thread that is still joinable ends the program.
    if (!threadStateReadable(tid)) {
        SetEvent(own);
        waiter.join();
        GTEST_SKIP() << "no thread status in /proc here";
    }
    // Baseline for the loop below: 20 sets of the other event may move this reading by 2 at most,
    // where one wake per set would move it by about 20.
    const long before = nextSleep(tid);
    constexpr int kSets = 20;
    for (int i = 0; i < kSets; ++i) {
        SetEvent(other);
        nextSleep(tid);
    }
    EXPECT_LE(nextSleep(tid) - before, 2) << "sets of another unnamed event woke the wait";
    SetEvent(own);
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_OBJECT_0 + 1);
    CloseHandle(named);
    CloseHandle(other);
    CloseHandle(own);
}

TEST_F(ObjectsTest, EventOfAProcessThatDiedIsGone)
{
    const pid_t child = fork();
    if (child == 0) {
        HANDLE event = CreateEventW(nullptr, TRUE, TRUE, name);
        _exit(event ? 0 : 1);
    }
    // Status 0 proves that the child did create the event; without that, the failing open below
    // would show nothing.
    ASSERT_EQ(exitCodeOf(child), 0);
    EXPECT_EQ(OpenEventW(EVENT_MODIFY_STATE, FALSE, name), nullptr);
    HANDLE fresh = CreateEventW(nullptr, TRUE, FALSE, name);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT);
    CloseHandle(fresh);
}

TEST_F(ObjectsTest, LocalNamesBelongToTheSessionAndGlobalNamesToAll)
{
    const WCHAR global[] = VY_W("Global\\ObjectsTestEvent");
    HANDLE local = CreateEventW(nullptr, TRUE, FALSE, name);
    HANDLE shared = CreateEventW(nullptr, TRUE, FALSE, global);
    HANDLE unprefixed = OpenEventW(SYNCHRONIZE, FALSE, VY_W("ObjectsTestEvent"));
    EXPECT_NE(unprefixed, nullptr) << "a name without prefix is the session's";

    // From here on the process counts as session 2: the Local name, which belongs to session 1, is
    // out of reach, while the Global one still opens.
    setSession(2);
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, name), nullptr);
    HANDLE fromOther = OpenEventW(SYNCHRONIZE, FALSE, global);
    EXPECT_NE(fromOther, nullptr);
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, VY_W("Local\\")), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);

    for (HANDLE h : {local, shared, unprefixed, fromOther})
        CloseHandle(h);
}

TEST_F(ObjectsTest, FilesAreCreatedReplacedAndWritten)
{
    WCHAR temp[MAX_PATH];
    // GetTempPathW is expected to return this folder plus a closing slash. For a folder of 20
    // characters it returns 21, and with a buffer of 2 it returns 22, the size including the
    // terminator.
    setenv("TMPDIR", machine_.folder().c_str(), 1);
    const DWORD length = GetTempPathW(MAX_PATH, temp);
    EXPECT_EQ(GetTempPathW(2, temp), length + 1) << "too small a buffer asks for the size";
    GetTempPathW(MAX_PATH, temp);
    unsetenv("TMPDIR");
    ASSERT_EQ(length, machine_.folder().size() + 1);
    EXPECT_EQ(temp[length - 1], u'/');

    const std::u16string path = std::u16string(temp, length) + u"out.txt";
    // The first text is the longer one: if CREATE_ALWAYS kept the old content, the file would read
    // "second" followed by a line "longer" instead of the second text alone.
    for (const char *text : {"first, longer\n", "second\n"}) {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(file, text, DWORD(strlen(text)), &written, nullptr));
        EXPECT_EQ(written, strlen(text));
        CloseHandle(file);
    }
    std::ifstream in(machine_.folder() + "/out.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "second\n");

    const std::u16string missing = std::u16string(temp, length) + u"no\\such.txt";
    EXPECT_EQ(CreateFileW(missing.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(ObjectsTest, FileAttributesTellAFolderFromAFileAndNothing)
{
    mkdir((machine_.folder() + "/folder").c_str(), 0755);
    std::ofstream(machine_.folder() + "/file.inf") << "x";
    const std::u16string base = winshim::toUtf16(machine_.folder());
    struct Case {
        std::u16string path;
        DWORD attributes;
        DWORD error;
    };
    // The third row steps into the folder and out again and must still find the file. The last one
    // treats a file as a folder, which gives a different error from a name that is merely missing.
    const Case cases[] = {
        {base + u"\\file.inf", FILE_ATTRIBUTE_NORMAL, 0},
        {base + u"\\folder", FILE_ATTRIBUTE_DIRECTORY, 0},
        {base + u"\\folder\\..\\file.inf", FILE_ATTRIBUTE_NORMAL, 0},
        {base + u"\\missing.inf", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
        {base + u"\\file.inf\\inside", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
    };
    for (const Case &c : cases) {
        // A successful call need not clear the last error, so it is zeroed here for the rows that
        // expect 0.
        SetLastError(0);
        EXPECT_EQ(GetFileAttributesW(c.path.c_str()), c.attributes) << winshim::toUtf8(c.path);
        EXPECT_EQ(GetLastError(), c.error) << winshim::toUtf8(c.path);
    }
}

} // namespace
