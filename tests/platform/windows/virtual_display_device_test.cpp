// The virtual display device commands over simulated machines: the line each failure writes, and the
// removal of a driver package, through newdev and through the driver store.
#include "tests/winshim/support/ScopedMachine.h"

#include "server/platform/windows/DriverPackage.h"
#include "server/platform/windows/VirtualDisplayDevice.h"
#include "server/platform/windows/WideText.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace Vymora;
using winshim::Json;

namespace {

// A machine with the device installed from an INF beside it.
struct InstalledMachine {
    ScopedMachine machine;
    WString inf;
    InstalledMachine()
    {
        const std::string path = machine.folder() + "/VymoraIdd.inf";
        std::ofstream(path) << "[Version]\n";
        inf = fromUtf8(path);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(installVirtualDisplayDriver(inf));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "virtual display driver installed\n");
    }
};

size_t storedPackages(ScopedMachine &machine)
{
    size_t count = 0;
    machine.edit([&](Json &m) { count = m.contains("driverStore") ? m["driverStore"].size() : 0; });
    return count;
}

} // namespace

TEST(VirtualDisplayDevice, EachFailureWritesItsLine)
{
    struct Case {
        const char *api;
        bool restart;
        const char *line;
    } cases[] = {
        {"SetupDiSetClassInstallParamsW", true, "cannot prepare the virtual display restart: 31\n"},
        {"SetupDiCallClassInstaller", true, "cannot restart the virtual display device: 31\n"},
        {"SetupDiCallClassInstaller", false, "cannot remove the virtual display device: 31\n"},
        {"DiUninstallDriverW", false, "cannot remove the virtual display driver package: 31\n"},
    };
    for (const Case &c : cases) {
        InstalledMachine installed;
        installed.machine.setFault(c.api, Json{{"lastError", 31}});
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        EXPECT_FALSE(c.restart ? restartVirtualDisplayDevice() : removeVirtualDisplay(installed.inf)) << c.api;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.api;
    }
}

TEST(VirtualDisplayDevice, APackageThatIsNotStagedCountsAsRemoved)
{
    const DWORD notStaged[] = {ERROR_NOT_FOUND, ERROR_FILE_NOT_FOUND, ERROR_NO_SUCH_DEVINST};
    for (DWORD error : notStaged) {
        InstalledMachine installed;
        installed.machine.setFault("DiUninstallDriverW", Json{{"lastError", error}});
        DWORD given = 99;
        EXPECT_TRUE(removeDriverPackage(installed.inf, &given)) << error;
        EXPECT_EQ(given, 0u) << error;
    }
    InstalledMachine installed;
    DWORD given = 99;
    EXPECT_TRUE(removeDriverPackage(WString(), &given));
    EXPECT_EQ(given, 0u);
    installed.machine.setFault("DiUninstallDriverW", Json{{"lastError", 31}});
    EXPECT_FALSE(removeDriverPackage(installed.inf, &given));
    EXPECT_EQ(given, 31u);
    EXPECT_EQ(storedPackages(installed.machine), 1u);
}
