/*
 * Crashes forked children on purpose and checks what the crash handlers leave behind: lines on
 * standard error, a text file and a dump. For each case crashChild maps a page, forks, installs
 * the handlers in the child and provokes the fault there, while the parent waits for the signal
 * that ends it. The test body then puts the dump path and fault address into the case's patterns
 * and matches them line by line. PrintStackFrameTest calls the frame printer directly, without a
 * crash.
 */
#include "server/host/CrashReport.h"

#include "tests/support/Emulation.h"
#include "winapi.h"
#include "winshim/base/ShimControl.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace Vymora;

// A file that cannot be opened yields an empty string, just as an empty file does; use exists to
// tell them apart.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return in ? text.str() : std::string();
}

bool exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

// memcpy reads the word in the machine's byte order and works at offsets that are not aligned for
// a uint32_t.
uint32_t word(const std::string &bytes, size_t at)
{
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

enum class Fault { Write, Read, SentSignal, UncaughtException };

void throwUncaught()
{
    throw std::runtime_error("not caught");
}

// noexcept turns the escaping exception into std::terminate at this point. Without it, GoogleTest,
// which by default catches exceptions thrown by a test body, could catch this one in the child and
// no crash would follow.
void callWithoutCatching() noexcept
{
    throwUncaught();
}

// volatile keeps the compiler from dropping accesses whose results are unused. Offset 16 must
// agree with pageAddress_ in crashChild.
void provoke(Fault fault, volatile char *page)
{
    switch (fault) {
    case Fault::Write: page[16] = 1; break;
    case Fault::Read: (void)page[16]; break;
    // The signal is sent with kill and no instruction faults, so this case expects no line about
    // reading or writing an address.
    case Fault::SentSignal: kill(getpid(), SIGILL); break;
    case Fault::UncaughtException: callWithoutCatching(); break;
    }
}

struct Case {
    const char *name;
    Fault fault;
    bool dumpWriterMissing;
    int signal;
    // Shell patterns of the report lines, in order; DUMP is the dump's path, PAGE the faulting address.
    std::vector<std::string> expected;
};

// GoogleTest finds this by argument lookup and shows the case's name instead of its raw bytes.
void PrintTo(const Case &c, std::ostream *out)
{
    *out << c.name;
}

// The crashing "server" is a forked child whose standard error goes to a file; the report files
// land in a temporary folder of the test's own.
class CrashReportTest : public ::testing::TestWithParam<Case> {
protected:
    // mkdtemp replaces the X characters in place, so the pattern must be a writable array. A
    // folder for each test keeps the report files of different cases apart.
    void SetUp() override
    {
        char pattern[] = "/tmp/crash-report-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }

    void TearDown() override { std::system(("rm -rf " + folder_).c_str()); }

    // Runs the case in a child; returns its pid and the signal that ended it (0 when it exited).
    int crashChild(const Case &c, pid_t &pid)
    {
        // PROT_NONE makes even a read fault, while PROT_READ lets only the write fault. Mapping
        // before the fork gives the page the same address in both processes, so the parent can
        // work out the address the child reports.
        volatile char *page = static_cast<char *>(
            mmap(nullptr, 4096, c.fault == Fault::Read ? PROT_NONE : PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        pid = fork();
        if (pid == 0) {
            // The redirection, the environment and the handlers are set up in the child alone, so
            // the test process keeps its own. They are in place before the fault, so the report
            // lands in this test's folder.
            const int err = open((folder_ + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(err, 2);
            setenv("TMPDIR", folder_.c_str(), 1);
            winshim::setExportMissing("dbghelp.dll", "MiniDumpWriteDump", c.dumpWriterMissing);
            installCrashHandlers();
            provoke(c.fault, page);
            // Reached only if the fault did not end the child. _exit skips the exit handlers
            // inherited from the test process, and the parent then sees signal 0, which matches no
            // case.
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        munmap(const_cast<char *>(page), 4096);
        pageAddress_ = reinterpret_cast<uintptr_t>(page) + 16;
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }

    std::string folder_;
    uintptr_t pageAddress_ = 0;
};

std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST_P(CrashReportTest, ReportsOnStandardErrorAndInFiles)
{
    SKIP_UNDER_EMULATION("qemu-user adds its own line to standard error when the program dies of a signal");
    const Case &c = GetParam();
    pid_t pid = 0;
    // Reporting must not swallow the crash: the child still has to die of the signal and not exit
    // normally.
    ASSERT_EQ(crashChild(c, pid), c.signal) << "the process must end by the signal";

    const std::string base = folder_ + "/VymoraServer-crash-" + std::to_string(pid);
    std::ostringstream page;
    page << std::hex << pageAddress_;
    std::vector<std::string> patterns;
    // Copied by value, because the placeholders are replaced and the parameter must stay
    // unchanged.
    for (std::string p : c.expected) {
        for (auto at = p.find("DUMP"); at != std::string::npos; at = p.find("DUMP"))
            p.replace(at, 4, base + ".dmp");
        for (auto at = p.find("PAGE"); at != std::string::npos; at = p.find("PAGE"))
            p.replace(at, 4, page.str());
        patterns.push_back(p);
    }

    const std::vector<std::string> errors = linesOf(readFile(folder_ + "/stderr"));
    // The counts must agree exactly, so an extra or missing line fails, and the loop below can
    // index both lists.
    ASSERT_EQ(errors.size(), patterns.size()) << readFile(folder_ + "/stderr");
    for (size_t i = 0; i < errors.size(); ++i)
        EXPECT_EQ(fnmatch(patterns[i].c_str(), errors[i].c_str(), 0), 0) << errors[i] << "\n  !~ " << patterns[i];

    // The text file holds the same lines, except the terminate line that only standard error shows.
    std::vector<std::string> reported = errors;
    if (c.fault == Fault::UncaughtException)
        reported.erase(reported.begin());
    EXPECT_EQ(linesOf(readFile(base + ".txt")), reported);

    const std::string dump = readFile(base + ".dmp");
    EXPECT_EQ(exists(base + ".dmp"), !c.dumpWriterMissing);
    // Without a dump writer there is no file to look into, so the checks on its contents are left
    // out.
    if (c.dumpWriterMissing)
        return;
    ASSERT_GE(dump.size(), 32u);
    EXPECT_EQ(dump.substr(0, 4), "MDMP");
    // A dump without an exception record ends after its first 32 bytes. With a record, the word at
    // offset 52 must be the same exception code that the error lines print.
    if (c.fault == Fault::UncaughtException)
        EXPECT_EQ(dump.size(), 32u) << "no exception stream without a record";
    else
        EXPECT_EQ(word(dump, 52), c.fault == Fault::SentSignal ? 0xC000001Du : 0xC0000005u);
}

// Sixteen question marks match an address printed with exactly sixteen characters.
const std::string at = "????????????????";
// The backslash makes the bracket literal; otherwise fnmatch would read [crash] as a set of
// characters.
const std::string frame = "\\[crash]  -1 test_host_crash_report_test+0x*";

// Each list holds the whole expected output. Without the dump writer the "minidump written" line
// goes and the others stay. The uncaught exception ends in SIGABRT and has no record, so it has
// neither an address nor a frame line.
INSTANTIATE_TEST_SUITE_P(
    Faults, CrashReportTest,
    ::testing::Values(
        Case{"InvalidWrite", Fault::Write, false, SIGSEGV,
             {"\\[crash] minidump written: DUMP", "\\[crash] unhandled exception 0xc0000005 at " + at,
              "\\[crash] writing address 0xPAGE", frame}},
        Case{"InvalidWriteWithoutDumpWriter", Fault::Write, true, SIGSEGV,
             {"\\[crash] unhandled exception 0xc0000005 at " + at, "\\[crash] writing address 0xPAGE", frame}},
        Case{"InvalidRead", Fault::Read, false, SIGSEGV,
             {"\\[crash] minidump written: DUMP", "\\[crash] unhandled exception 0xc0000005 at " + at,
              "\\[crash] reading address 0xPAGE", "\\[crash]  -1 *+0x*"}},
        Case{"SignalSentByAnotherProcess", Fault::SentSignal, false, SIGILL,
             {"\\[crash] minidump written: DUMP", "\\[crash] unhandled exception 0xc000001d at " + at,
              "\\[crash]  -1 *"}},
        Case{"UncaughtException", Fault::UncaughtException, false, SIGABRT,
             {"\\[crash] std::terminate() called", "\\[crash] minidump written: DUMP",
              "\\[crash] no exception record"}}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// The frame line names the module and the offset from its base, or the bare address outside modules.
TEST(PrintStackFrameTest, NamesModuleAndOffset)
{
    char path[] = "/tmp/crash-frame-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Widening each char separately is valid because the path is plain ASCII.
    std::u16string widePath(path, path + std::strlen(path));
    HANDLE out = CreateFileW(widePath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    // mkstemp served to reserve a unique name; the output goes through the handle opened above.
    close(fd);

    // readFile is a function of this binary, so dladdr finds its module and base, and the expected
    // offset can be computed below.
    const void *code = reinterpret_cast<const void *>(&readFile);
    Dl_info info{};
    ASSERT_NE(dladdr(code, &info), 0);
    printStackFrame(out, code, 3);
    // 0x10 lies in no loaded module, so the bare address is expected.
    printStackFrame(out, reinterpret_cast<const void *>(uintptr_t(0x10)), -1);
    CloseHandle(out);

    std::ostringstream offset;
    offset << std::hex << reinterpret_cast<uintptr_t>(code) - reinterpret_cast<uintptr_t>(info.dli_fbase);
    const std::vector<std::string> lines = linesOf(readFile(path));
    unlink(path);
    ASSERT_EQ(lines.size(), 2u);
    // The frame index is padded to three characters, so 3 and -1 end in the same column.
    EXPECT_EQ(lines[0], "[crash]   3 test_host_crash_report_test+0x" + offset.str());
    EXPECT_EQ(lines[1], "[crash]  -1 0x10");
}

} // namespace
