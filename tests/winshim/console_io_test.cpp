#include "winapi.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Runs body with descriptor 2 replaced by fd (or closed for -1), then puts standard error back.
template <typename Body>
void withStandardError(int fd, Body body)
{
    const int saved = dup(2);
    if (fd < 0)
        close(2);
    else
        dup2(fd, 2);
    body();
    dup2(saved, 2);
    close(saved);
}

TEST(ConsoleIo, FileTypeFollowsWhatDescriptorTwoIs)
{
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const int null = open("/dev/null", O_WRONLY);
    char name[] = "/tmp/winshim-filetype-XXXXXX";
    const int disk = mkstemp(name);
    ASSERT_GE(disk, 0);
    unlink(name);

    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    withStandardError(pipeFds[1], [&] { EXPECT_EQ(GetFileType(err), FILE_TYPE_PIPE); });
    withStandardError(null, [&] { EXPECT_EQ(GetFileType(err), FILE_TYPE_CHAR); });
    withStandardError(disk, [&] { EXPECT_EQ(GetFileType(err), FILE_TYPE_DISK); });
    withStandardError(-1, [&] {
        SetLastError(0);
        EXPECT_EQ(GetFileType(err), FILE_TYPE_UNKNOWN);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    });
    EXPECT_EQ(GetFileType(INVALID_HANDLE_VALUE), FILE_TYPE_UNKNOWN);
    for (int fd : {pipeFds[0], pipeFds[1], null, disk})
        close(fd);
}

TEST(ConsoleIo, AGuiProgramHasNoConsoleToAttach)
{
    EXPECT_EQ(GetConsoleWindow(), nullptr);
    SetLastError(0);
    EXPECT_FALSE(AttachConsole(ATTACH_PARENT_PROCESS));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(ConsoleIo, ReopenNamesAFileOrRefusesNothing)
{
    char name[] = "/tmp/winshim-reopen-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    FILE *stream = std::fopen("/dev/null", "w");
    FILE *result = nullptr;
    EXPECT_EQ(freopen_s(&result, name, "w", stream), 0);
    EXPECT_EQ(result, stream);
    std::fputs("reopened", result);
    std::fclose(result);
    std::ifstream in(name);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "reopened");
    unlink(name);
    EXPECT_NE(freopen_s(&result, nullptr, "w", stdout), 0);
    EXPECT_EQ(result, nullptr);
}

TEST(Debugger, NoTracerMeansNoDebugger)
{
    EXPECT_FALSE(IsDebuggerPresent());
}

TEST(Debugger, OutputGoesBesideTheMachineFile)
{
    char folder[] = "/tmp/winshim-debug-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string machine = std::string(folder) + "/machine.json";
    setenv("WINSHIM_MACHINE", machine.c_str(), 1);
    OutputDebugStringW(VY_W("first line\n"));
    OutputDebugStringW(VY_W("caf\u00e9 \U0001F600\n"));
    OutputDebugStringW(nullptr);
    unsetenv("WINSHIM_MACHINE");
    OutputDebugStringW(VY_W("dropped\n"));

    const std::string output = std::string(folder) + "/debug-output.txt";
    std::ifstream in(output);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "first line\ncaf\xc3\xa9 \xf0\x9f\x98\x80\n");
    unlink(output.c_str());
    rmdir(folder);
}

TEST(Modules, WideFormsAgreeWithTheNarrowOnes)
{
    HMODULE narrow = nullptr, wide = nullptr;
    const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    const auto *address = reinterpret_cast<LPCSTR>(&GetFileType);
    ASSERT_TRUE(GetModuleHandleExA(flags, address, &narrow));
    ASSERT_TRUE(GetModuleHandleExW(flags, reinterpret_cast<LPCWSTR>(address), &wide));
    EXPECT_EQ(narrow, wide);

    char path[260];
    WCHAR widePath[260];
    const DWORD length = GetModuleFileNameA(narrow, path, 260);
    ASSERT_GT(length, 0u);
    ASSERT_EQ(GetModuleFileNameW(wide, widePath, 260), length);
    EXPECT_EQ(std::u16string(widePath), std::u16string(path, path + length));

    WCHAR tiny[4];
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameW(wide, tiny, 4), 4u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(tiny[3], 0);
    EXPECT_FALSE(GetModuleHandleExW(0, VY_W("kernel32.dll"), &wide));
}

TEST(Modules, NoModuleIsTheRunningProgramAndAShortBufferIsFilled)
{
    char program[1024] = {};
    ASSERT_GT(readlink("/proc/self/exe", program, sizeof program - 1), 0);
    WCHAR path[1024];
    const DWORD length = GetModuleFileNameW(nullptr, path, 1024);
    EXPECT_EQ(std::u16string(path, length), std::u16string(program, program + std::strlen(program)));

    WCHAR tiny[4];
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameW(nullptr, tiny, 4), 4u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(tiny), std::u16string(program, program + 3));
}

} // namespace
