/*
 * Checks how parseLaunchOptions() turns an argument list into a mode, a reset flag, a preview
 * number and a login item command, and what the usage text looks like. The first three are
 * compared through the text of describeLaunch(). That text leaves out the command, which is
 * therefore compared on its own.
 */
#include "tray/app/LaunchOptions.h"

#include <gtest/gtest.h>

namespace {

struct LaunchCase {
    QStringList arguments;
    const char *described;
    const char *command;
};

TEST(LaunchOptions, ParsesEachStartAsDescribed)
{
    // Previews 1 to 14 are kept, and 0, 15 or x give 2. After a valid 9, though, a later 15
    // changes nothing. For --login-item the last one wins, and a missing or empty value leaves the
    // command empty.
    const LaunchCase cases[] = {
        {{}, "mode=user reset=0 preview=off", ""},
        {{"Vymora", "--login"}, "mode=login reset=0 preview=off", ""},
        {{"--LOGIN"}, "mode=user reset=0 preview=off", ""},
        {{"--reset"}, "mode=user reset=1 preview=off", ""},
        {{"--setup-preview"}, "mode=user reset=0 preview=2", ""},
        {{"--setup-preview=7"}, "mode=user reset=0 preview=7", ""},
        {{"--setup-preview=1"}, "mode=user reset=0 preview=1", ""},
        {{"--setup-preview=14"}, "mode=user reset=0 preview=14", ""},
        {{"--setup-preview=0"}, "mode=user reset=0 preview=2", ""},
        {{"--setup-preview=15"}, "mode=user reset=0 preview=2", ""},
        {{"--setup-preview=x"}, "mode=user reset=0 preview=2", ""},
        {{"--setup-preview=9", "--setup-preview=15"}, "mode=user reset=0 preview=9", ""},
        {{"--login-item=status"}, "mode=user reset=0 preview=off", "status"},
        {{"--login-item", "status"}, "mode=user reset=0 preview=off", "status"},
        // The consumed command is not read as an option of its own.
        {{"--login-item", "--login"}, "mode=user reset=0 preview=off", "--login"},
        {{"--login-item"}, "mode=user reset=0 preview=off", ""},
        {{"--login-item="}, "mode=user reset=0 preview=off", ""},
        {{"--login-item=on", "--login-item=off"}, "mode=user reset=0 preview=off", "off"},
    };
    for (const LaunchCase &c : cases) {
        const LaunchOptions options = parseLaunchOptions(c.arguments);
        EXPECT_EQ(describeLaunch(options).toStdString(), c.described) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(options.command.toStdString(), c.command) << c.arguments.join(' ').toStdString();
        // Parsing alone must not set this, whatever the arguments.
        EXPECT_FALSE(options.userInteracted);
    }
}

TEST(LaunchOptions, UsageIsFiveLinesEachEnded)
{
    const QString usage = launchUsage();
    // Five line ends with the last at the very end leave no unfinished sixth line.
    EXPECT_EQ(usage.count(QLatin1Char('\n')), 5);
    EXPECT_TRUE(usage.endsWith(QLatin1Char('\n')));
    EXPECT_TRUE(usage.startsWith(QStringLiteral("  --login            started by the login agent")));
}

} // namespace
