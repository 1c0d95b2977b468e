// The sweep of icons a crashed copy left in the notification area: which buttons of the shell's two
// toolbars it asks the shell to drop, in which order and where the pointer passes, and how it gets
// past a toolbar or a button it cannot read.
#include "tray/ui/DeadIconSweep.h"

#include "tests/tray/ui/support/UiTestSupport.h"
#include "tests/winshim/support/ScopedMachine.h"

#include <gtest/gtest.h>

using winshim::Json;

namespace {

constexpr int explorerPid = 5000000;
const char ours[] = "Halvorne Vare";

Json button(const char *text, const char *owner, int left, int top)
{
    Json b = {{"owner", owner}, {"rect", {left, top, left + 24, top + 24}}};
    if (text)
        b["text"] = text;
    return b;
}

// A shell whose Explorer runs, with the toolbars of area.
std::string shellWith(const Json &area)
{
    Json machine = {{"simulatedProcesses", {{{"pid", explorerPid}, {"image", "C:\\Windows\\explorer.exe"}}}}};
    machine["notificationArea"] = area;
    machine["notificationArea"]["explorer"] = explorerPid;
    return machine.dump();
}

Json moves(ScopedMachine &machine)
{
    return winshim::member(machine.observed(), "shellMessages");
}

Json move(const char *toolbar, int x, int y)
{
    return {{"toolbar", toolbar}, {"message", "WM_MOUSEMOVE"}, {"x", x}, {"y", y}, {"keys", 0}};
}

Json buttonsLeft(ScopedMachine &machine, const char *toolbar)
{
    Json left = Json::array();
    machine.edit([&](Json &m) { left = m["notificationArea"][toolbar]; });
    return left;
}

class DeadIconSweep : public ::testing::Test {
protected:
    void SetUp() override { startUiTestProcess(); }
};

} // namespace

TEST_F(DeadIconSweep, OurDeadButtonsAreDroppedFromTheHighestIndexDown)
{
    const Json overflow = {button(ours, "alive", 0, 0), button(ours, "gone", 24, 0), button("Other", "gone", 48, 0),
                           button(ours, "gone", 0, 24)};
    ScopedMachine machine(shellWith({{"overflow", overflow}}));
    EXPECT_EQ(sweepDeadTrayIcons(ours), 2);
    EXPECT_EQ(moves(machine), Json::array({move("overflow", 12, 36), move("overflow", 36, 12)}));
    EXPECT_EQ(buttonsLeft(machine, "overflow"), Json::array({overflow[0], overflow[2]}));
    EXPECT_EQ(recordsEndingWith("the shell was still showing 2 of our icons for processes that are gone; asked "
                                "it to drop them"),
              1);
}

TEST_F(DeadIconSweep, BothToolbarsAreSweptWithOrWithoutAPager)
{
    for (bool pager : {true, false}) {
        ScopedMachine machine(shellWith({{"sysPager", pager},
                                         {"main", {button(ours, "gone", 100, 0)}},
                                         {"overflow", {button(ours, "gone", 0, 0)}}}));
        EXPECT_EQ(sweepDeadTrayIcons(ours), 2) << pager;
        EXPECT_EQ(moves(machine), Json::array({move("main", 112, 12), move("overflow", 12, 12)})) << pager;
    }
}

TEST_F(DeadIconSweep, ButtonsThatAreNotOursOrNotDeadStay)
{
    Json unrecorded = button(ours, "gone", 72, 0);
    unrecorded["record"] = false;
    const Json buttons = {button(ours, "alive", 0, 0),
                          button(ours, "none", 24, 0),
                          button(nullptr, "gone", 48, 0),
                          unrecorded,
                          button("Halvorne Vare 2", "gone", 96, 0),
                          button("halvorne vare", "gone", 120, 0)};
    ScopedMachine machine(shellWith({{"main", buttons}}));
    EXPECT_EQ(sweepDeadTrayIcons(ours), 0);
    EXPECT_TRUE(moves(machine).is_null());
    EXPECT_EQ(buttonsLeft(machine, "main"), buttons);
}

TEST_F(DeadIconSweep, WithoutTheShellThereIsNothingToSweep)
{
    const std::string stopped =
        Json{{"simulatedProcesses", {{{"pid", explorerPid}, {"exitCode", 1}}}},
             {"notificationArea", {{"explorer", explorerPid}, {"overflow", {button(ours, "gone", 0, 0)}}}}}
            .dump();
    for (const std::string &shell : {std::string("{}"), stopped, shellWith(Json::object())}) {
        ScopedMachine machine(shell);
        EXPECT_EQ(sweepDeadTrayIcons(ours), 0) << shell;
    }
}

TEST_F(DeadIconSweep, AToolbarWhoseOwnerWillNotOpenIsSkipped)
{
    ScopedMachine machine(
        shellWith({{"main", {button(ours, "gone", 0, 0)}}, {"overflow", {button(ours, "gone", 0, 0)}}}));
    machine.setFault("OpenProcess", {{"times", 1}, {"lastError", 5}});
    EXPECT_EQ(sweepDeadTrayIcons(ours), 1);
    EXPECT_EQ(moves(machine), Json::array({move("overflow", 12, 12)}));
    EXPECT_EQ(buttonsLeft(machine, "main").size(), 1u);
}

TEST_F(DeadIconSweep, AShortReadSkipsOneButton)
{
    ScopedMachine machine(shellWith({{"overflow", {button(ours, "gone", 0, 0), button(ours, "gone", 24, 0)}}}));
    machine.setFault("ReadProcessMemory", {{"times", 1}, {"bytes", 16}});
    EXPECT_EQ(sweepDeadTrayIcons(ours), 1);
    EXPECT_EQ(moves(machine), Json::array({move("overflow", 36, 12)}));
}
