// The USB log level is set from --usb-debug once the display-driver commands are past, for the USB
// commands and the normal run alike.
#include "server/host/OneShotCommands.h"
#include "server/host/OptionTable.h"
#include "server/usb/UsbLog.h"

#include <QCommandLineParser>

#include <gtest/gtest.h>

using namespace Vymora;

namespace {

// level is what UsbLog must report after the run, and oneShot is whether a command took the run
// over.
struct LevelCase {
    QStringList arguments;
    bool oneShot;
    int level;
};

} // namespace

TEST(OneShotCommands, UsbLevelIsSetAfterTheDisplayDriverCommands)
{
    const QString program = QStringLiteral("VymoraServer");
    const std::vector<LevelCase> cases = {
        {{program}, false, 1},
        {{program, "--usb-debug", "3"}, false, 3},
        {{program, "--usb-debug", "0", "--usb-probe"}, true, 0},
        {{program, "--usb-debug", "2", "--repair-driver"}, true, 7},
        {{program, "--usb-debug", "2", "--uninstall-driver", "x.inf"}, true, 7},
    };
    for (const LevelCase &c : cases) {
        // 7 is a level that no row asks for. A row expecting 7 shows that the driver command
        // returned before the option was applied, and the first row shows that a missing
        // --usb-debug still sets 1.
        UsbLog::setLevel(7);
        QCommandLineParser parser;
        buildOptionTable(parser);
        ASSERT_TRUE(parser.parse(c.arguments)) << c.arguments.join(' ').toStdString();
        int exitCode = 0;
        // Keeps what the commands print out of the test output; the text is not compared.
        testing::internal::CaptureStderr();
        EXPECT_EQ(runOneShotCommand(parser, exitCode), c.oneShot) << c.arguments.join(' ').toStdString();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(UsbLog::level(), c.level) << c.arguments.join(' ').toStdString();
    }
    // The level outlives this test, so it goes back to what a run without the option sets.
    UsbLog::setLevel(1);
}
