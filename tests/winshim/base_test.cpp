#include "winapi.h"
#include "winshim/base/ShimControl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

TEST(WinshimModuleTest, ModulesAreFoundByAnySpellingAndLoadedOnDemand)
{
    EXPECT_NE(GetModuleHandleW(VY_W("ntdll.dll")), nullptr);
    EXPECT_EQ(GetModuleHandleW(VY_W("NTDLL")), GetModuleHandleW(VY_W("ntdll.dll")));
    EXPECT_EQ(GetModuleHandleW(VY_W("nosuch.dll")), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

    EXPECT_EQ(GetModuleHandleW(VY_W("winmm.dll")), nullptr);
    HMODULE winmm = LoadLibraryExW(VY_W("C:\\Windows\\System32\\WINMM.DLL"), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    ASSERT_NE(winmm, nullptr);
    EXPECT_EQ(GetModuleHandleW(VY_W("winmm.dll")), winmm);
    EXPECT_TRUE(FreeLibrary(winmm));
    EXPECT_EQ(GetModuleHandleW(VY_W("winmm.dll")), nullptr);
}

TEST(WinshimModuleTest, ExportsCanBeSwitchedMissing)
{
    HMODULE winmm = LoadLibraryW(VY_W("winmm.dll"));
    using Period = MMRESULT(WINAPI *)(UINT);
    auto begin = reinterpret_cast<Period>(GetProcAddress(winmm, "timeBeginPeriod"));
    ASSERT_NE(begin, nullptr);
    const winshim::TimerPeriodCalls before = winshim::timerPeriodCalls();
    EXPECT_EQ(begin(1), TIMERR_NOERROR);
    EXPECT_EQ(winshim::timerPeriodCalls().begin, before.begin + 1);
    EXPECT_EQ(GetProcAddress(winmm, "timeBeginPeriodX"), nullptr);
    EXPECT_EQ(GetProcAddress(GetModuleHandleW(VY_W("ntdll.dll")), "timeBeginPeriod"), nullptr);

    winshim::setExportMissing("WINMM.DLL", "timeBeginPeriod", true);
    EXPECT_EQ(GetProcAddress(winmm, "timeBeginPeriod"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_NE(GetProcAddress(winmm, "timeEndPeriod"), nullptr);
    winshim::clearMissingExports();
    EXPECT_NE(GetProcAddress(winmm, "timeBeginPeriod"), nullptr);
    FreeLibrary(winmm);
}

TEST(WinshimVersionTest, RtlGetVersionReportsTheSimulatedBuild)
{
    RTL_OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    ASSERT_EQ(RtlGetVersion(&info), STATUS_SUCCESS);
    EXPECT_EQ(info.dwMajorVersion, 10u);
    EXPECT_EQ(info.dwBuildNumber, 22631u);
    winshim::setWindowsBuild(17763);
    ASSERT_EQ(RtlGetVersion(&info), STATUS_SUCCESS);
    EXPECT_EQ(info.dwBuildNumber, 17763u);
    winshim::setWindowsBuild(22631);
}

TEST(WinshimThreadTest, ThreadTimesFollowTheCallingThreadsCpuClock)
{
    FILETIME c, e, k, u0, u1;
    ASSERT_TRUE(GetThreadTimes(GetCurrentThread(), &c, &e, &k, &u0));
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    while (std::chrono::steady_clock::now() < until) {
    }
    ASSERT_TRUE(GetThreadTimes(GetCurrentThread(), &c, &e, &k, &u1));
    const uint64_t t0 = (uint64_t(u0.dwHighDateTime) << 32) | u0.dwLowDateTime;
    const uint64_t t1 = (uint64_t(u1.dwHighDateTime) << 32) | u1.dwLowDateTime;
    EXPECT_GE(t1 - t0, 10000u); // at least 1 ms of the 20 ms spun, in 100 ns units
    EXPECT_FALSE(GetThreadTimes(nullptr, &c, &e, &k, &u1));
}

TEST(WinshimRandomTest, TheSystemSourceFillsWhatItIsGivenAndRefusesOtherGenerators)
{
    uint64_t a = 0, b = 0;
    ASSERT_EQ(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&a), sizeof(a), BCRYPT_USE_SYSTEM_PREFERRED_RNG),
              STATUS_SUCCESS);
    ASSERT_EQ(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&b), sizeof(b), BCRYPT_USE_SYSTEM_PREFERRED_RNG),
              STATUS_SUCCESS);
    EXPECT_NE(a, b);
    EXPECT_EQ(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&a), sizeof(a), 0), STATUS_INVALID_PARAMETER);
}

TEST(WinshimVirtualMemoryTest, DiscardedPagesStayUsableAndUnalignedRangesAreRefused)
{
    // Aligned for hosts of larger pages too, so that the discarded range holds whole host pages.
    constexpr size_t span = 64 * 1024;
    uint8_t *block = static_cast<uint8_t *>(std::aligned_alloc(span, 4 * span));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xAB, 4 * span);
    EXPECT_EQ(DiscardVirtualMemory(block + span, 2 * span), ERROR_SUCCESS);
    EXPECT_EQ(block[span - 1], 0xAB);
    EXPECT_EQ(block[3 * span], 0xAB);
    // The discarded pages take new contents.
    std::memset(block + span, 0x5C, 2 * span);
    EXPECT_EQ(block[span], 0x5C);
    EXPECT_EQ(block[3 * span - 1], 0x5C);
    EXPECT_EQ(DiscardVirtualMemory(block + 1, 4096), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(DiscardVirtualMemory(block, 4095), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(DiscardVirtualMemory(nullptr, 4096), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(block[0], 0xAB);
    std::free(block);
}
