// The stage in-process: each scenario's state on the tray after it is staged in the picker's order,
// the reset between scenarios, the engine lines it builds, its options, the picker and an unattended
// walk driven through hooks of the test's own.
#include "tray/tools/TrayStage.h"
#include "tray/tools/TrayStagePicker.h"

#include "common/DisplayStateLine.h"
#include "tests/support/EventWait.h"
#include "tray/app/support/NormalRun.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

namespace {

// The harness for the stage tests. The base gives each test its own engine host and tray, and a
// new run starts in WaitingPermission, which the tests use to show that nothing was staged.
struct StageRun : MachineRun {
    StageRun() : MachineRun("tray_stage") {}

    // Goes straight to the stage's own entry point, with no picker and no popup, so a test sees
    // only what the scenario and the reset before it do to the tray.
    void stage(int index) { TrayStage::apply(engineHost, tray, index); }
};

// Looks a scenario up by its exact name, so the tests don't depend on positions in the list. An
// unknown name gives -1, which stages nothing: a renamed scenario then shows up as a failed check
// on the tray, not as a crash.
int indexOf(const QString &name)
{
    const QList<TrayStage::Scenario> &list = TrayStage::scenarios();
    for (int i = 0; i < list.size(); ++i) {
        if (list[i].name == name)
            return i;
    }
    return -1;
}

// What the tray shows after one scenario, staged after all those before it.
struct Expected {
    const char *name;
    int clients;
    // Carries over between rows. USB streaming brings it to 70 and the rows after it still expect
    // 70, so moving a row in the table can change what its neighbours must expect.
    int backlight;
    bool warmth; // the warmth control, at 45
    bool portrait;
    // 0 in the plain rows, 1 for No display driver and 2 for ARM PC. The row after ARM PC expects
    // 0 again, so the value must not stick.
    int displaySupport;
    // Each row with a fault has stage 9 here; the fault number then tells the causes apart.
    int usbStage;
    int usbFault;
    // True just in the rows with fault 2, the missing driver. The other faults (3, 6 and 7) offer
    // no remedy.
    bool usbRemediable;
    const char *usbMessage;
    bool beacon;
    // Doubles as the switch for the whole conflict block: with null, the four flags below are not
    // compared at all.
    const char *conflictUser; // null: no conflict
    // Also chooses the process name that expectConflict looks for.
    bool conflictOurs;
    bool conflictSameUser;
    bool killFailed;
    bool killWorked;
    int usbNotice; // 0 hidden, 1 shown, 2 shown as failed
};

const char *const noFault = "No fault.";
const char *const driverNeeded = "Your ZT-4 needs the Halvorne Vare USB driver before it can connect over the cable.";
// Starts with the whole of driverNeeded and runs on. The tray must hand it back uncut, since the
// test compares the complete text; any shortening is left to whatever displays it.
const char *const overlong =
    "Your ZT-4 needs the Halvorne Vare USB driver before it can connect over the cable, and Windows will ask "
    "you to confirm the installation because drivers affect every account on this computer.";

// clang-format off
const Expected walk[] = {
    {"Idle",                        0, 50, false, false, 0, 2, 0, false, noFault,           true,  nullptr,           false, false, false, false, 0},
    {"One client",                  1, 62, false, false, 0, 7, 0, false, noFault,           true,  nullptr,           false, false, false, false, 0},
    {"Client with warmth",          1, 80, true,  false, 0, 0, 0, false, noFault,           true,  nullptr,           false, false, false, false, 0},
    {"Client in portrait",          1, 50, false, true,  0, 0, 0, false, noFault,           true,  nullptr,           false, false, false, false, 0},
    {"Two clients",                 2, 50, false, false, 0, 0, 0, false, noFault,           true,  nullptr,           false, false, false, false, 0},
    {"No display driver",           1, 50, false, false, 1, 0, 0, false, noFault,           true,  nullptr,           false, false, false, false, 0},
    {"ARM PC",                      1, 50, false, false, 2, 0, 0, false, noFault,           true,  nullptr,           false, false, false, false, 0},
    {"USB driver missing",          0, 50, false, false, 0, 9, 2, true,  driverNeeded,      true,  nullptr,           false, false, false, false, 0},
    {"USB access denied",           0, 50, false, false, 0, 9, 3, false, "Another program is using the ZT-4's USB connection.", true, nullptr, false, false, false, false, 0},
    {"USB switch refused",          0, 50, false, false, 0, 9, 6, false, "The ZT-4 did not accept the USB connection.", true, nullptr, false, false, false, false, 0},
    {"USB dropped mid-stream",      1, 50, false, false, 0, 9, 7, false, "The USB connection dropped.", true, nullptr,  false, false, false, false, 0},
    {"USB streaming",               1, 70, false, false, 0, 8, 0, false, noFault,           true,  nullptr,           false, false, false, false, 0},
    {"Port taken by an app",        0, 70, false, false, 0, 0, 0, false, noFault,           true,  "you",             false, true,  false, false, 0},
    {"Port taken by another user",  0, 70, false, false, 0, 0, 0, false, noFault,           true,  "otheruser",       false, false, false, false, 0},
    {"Two copies of the app",       0, 70, false, false, 0, 0, 0, false, noFault,           true,  "you",             true,  true,  false, false, 0},
    {"App open in another account", 0, 70, false, false, 0, 0, 0, false, noFault,           true,  "otheruser",       true,  false, false, false, 0},
    {"Force quit failed",           0, 70, false, false, 0, 0, 0, false, noFault,           true,  "you",             false, true,  true,  false, 0},
    {"Force quit worked",           0, 70, false, false, 0, 0, 0, false, noFault,           true,  "you",             false, true,  false, true,  0},
    {"Driver staged, not bound",    0, 70, false, false, 0, 9, 2, true,  driverNeeded,      true,  nullptr,           false, false, false, false, 1},
    {"Driver install failed",       0, 70, false, false, 0, 9, 2, true,  driverNeeded,      true,  nullptr,           false, false, false, false, 2},
    {"No beacon",                   0, 70, false, false, 0, 0, 0, false, noFault,           false, nullptr,           false, false, false, false, 0},
    {"Overlong fault text",         0, 70, false, false, 0, 9, 2, true,  overlong,          true,  nullptr,           false, false, false, false, 0},
    {"Advanced settings",           0, 70, false, false, 0, 0, 0, false, noFault,           true,  nullptr,           false, false, false, false, 0},
};
// clang-format on

void expectConflict(const Tray &tray, const Expected &e)
{
    // A conflict has to be both known and on show. The two getters are checked separately because
    // a dialog could be closed while the conflict behind it remained, or the other way round.
    const bool conflict = e.conflictUser != nullptr;
    EXPECT_EQ(tray.hasPortConflict(), conflict);
    EXPECT_EQ(tray.portConflictShow(), conflict);
    // Without a conflict only the process id has to be back at 0. The name, user and kill results
    // are not compared, so this table makes no promise about them after a reset.
    if (!conflict) {
        EXPECT_EQ(tray.conflictPid(), 0);
        return;
    }
    EXPECT_EQ(tray.conflictProcessName(), QLatin1String(e.conflictOurs ? "Halvorne Vare" : "Otterpine Share"));
    EXPECT_EQ(tray.conflictProcessUser(), QLatin1String(e.conflictUser));
    EXPECT_EQ(tray.conflictIsVymora(), e.conflictOurs);
    EXPECT_EQ(tray.conflictIsSameUser(), e.conflictSameUser);
    EXPECT_EQ(tray.conflictKillFailed(), e.killFailed);
    EXPECT_EQ(tray.conflictKillSuccess(), e.killWorked);
    EXPECT_EQ(tray.conflictPort(), 5900);
    EXPECT_EQ(tray.conflictPid(), 4242);
    // The command is built from the process id checked just above, so the two must change
    // together.
    EXPECT_EQ(tray.conflictKillCommand(), QStringLiteral("taskkill /F /PID 4242"));
}

// Walks one tray through the whole list without making a new one between scenarios. Each row
// therefore checks two things: what its own scenario sets, and that the reset cleared what the one
// before it left. For example, One client ends at USB stage 7 and the next row expects 0.
TEST(StageScenarios, EachLeavesTheTrayInTheStateItNames)
{
    StageRun run;
    const QList<TrayStage::Scenario> &list = TrayStage::scenarios();
    // Has to stop the test, not just fail it: the loop runs over the list but indexes walk, so a
    // longer list would read past the end of the table.
    ASSERT_EQ(list.size(), int(std::size(walk)));
    for (int i = 0; i < list.size(); ++i) {
        const Expected &e = walk[i];
        SCOPED_TRACE(e.name);
        // The table is matched by position. Stopping at the first wrong name avoids a long run of
        // misleading failures from rows that are compared with the wrong scenario.
        ASSERT_EQ(list[i].name, QLatin1String(e.name));
        EXPECT_FALSE(list[i].note.isEmpty());
        // The Advanced window is the one on-demand window that no line of the engine opens.
        const bool advanced = QLatin1String(e.name) == QLatin1String("Advanced settings");
        // The flag decides whether the popup is opened over a scenario. Nine rows qualify: six
        // conflicts, two USB notices and Advanced settings. That leaves 14 of the 23 that open the
        // popup, the number the walk test expects.
        EXPECT_EQ(list[i].showsDialog, e.conflictUser != nullptr || e.usbNotice != 0 || advanced);
        run.stage(i);
        const Tray &tray = run.tray;
        EXPECT_EQ(tray.advShow() != 0, advanced);
        EXPECT_EQ(tray.state(), int(Tray::Running));
        EXPECT_EQ(tray.realIP(), QStringLiteral("192.168.40.12"));
        EXPECT_EQ(tray.realPort(), 5900);
        EXPECT_EQ(tray.beaconHostname(), QStringLiteral("study-pc"));
        EXPECT_EQ(tray.clients(), e.clients);
        EXPECT_EQ(tray.backlight(), e.backlight);
        EXPECT_EQ(tray.hasWarmth(), int(e.warmth));
        // The value is compared only while the control is offered; in the other rows it may hold
        // anything.
        if (e.warmth) {
            EXPECT_EQ(tray.warmth(), 45);
        }
        EXPECT_EQ(tray.portrait(), int(e.portrait));
        EXPECT_EQ(tray.displaySupport(), e.displaySupport);
        EXPECT_EQ(tray.usbStage(), e.usbStage);
        EXPECT_EQ(tray.usbFault(), e.usbFault);
        EXPECT_EQ(tray.usbRemediable(), e.usbRemediable);
        EXPECT_EQ(tray.usbMessage(), QString::fromUtf8(e.usbMessage));
        EXPECT_EQ(tray.beaconSupported(), e.beacon);
        expectConflict(tray, e);
        EXPECT_EQ(tray.usbNoticeShow(), e.usbNotice != 0);
        // Whether the notice reports a failure matters only while it is shown, so a hidden notice
        // is not asked.
        if (e.usbNotice != 0) {
            EXPECT_EQ(tray.usbNoticeFailed(), e.usbNotice == 2);
        }
    }
}

// Jumps between scenarios out of list order, as someone using the picker can, so the reset may not
// rely on which scenario came before.
TEST(StageScenarios, TheResetClosesTheDialogsOfTheScenarioBefore)
{
    StageRun run;
    run.stage(indexOf(QStringLiteral("Driver install failed")));
    // Makes sure the notice really was open; otherwise the check that it closes would pass without
    // proving anything.
    ASSERT_TRUE(run.tray.usbNoticeShow());
    run.stage(indexOf(QStringLiteral("Idle")));
    EXPECT_FALSE(run.tray.usbNoticeShow());
    EXPECT_EQ(run.tray.usbStage(), 2);
    EXPECT_EQ(run.tray.usbFault(), 0);

    run.stage(indexOf(QStringLiteral("Force quit failed")));
    ASSERT_TRUE(run.tray.portConflictShow());
    run.stage(indexOf(QStringLiteral("Two clients")));
    EXPECT_FALSE(run.tray.portConflictShow());
    EXPECT_FALSE(run.tray.hasPortConflict());
    EXPECT_EQ(run.tray.clients(), 2);
}

// An index out of range must be turned away before the reset, not after it. The reset brings the
// client count to 0, so the 2 left by Two clients shows that it did not run. 23 is the first index
// past the end, as the list runs from 0 to 22.
TEST(StageScenarios, AnIndexOutsideTheListStagesNothing)
{
    StageRun run;
    run.stage(indexOf(QStringLiteral("Two clients")));
    for (int index : {-1, 23, 1000}) {
        run.stage(index);
        EXPECT_EQ(run.tray.clients(), 2) << index;
    }
}

TEST(StageLines, TheBuildersWriteTheEngineLines)
{
    EXPECT_EQ(TrayStage::startedLine(QStringLiteral("10.0.0.7")),
              QStringLiteral("STARTED\t10.0.0.7\t5900\tstudy-pc\t1\twindows"));
    // The last two arguments, support and scale, end the line in that order. The 0 1 0 before them
    // is not a parameter and is the same in both calls.
    EXPECT_EQ(TrayStage::displayStateLine(true, 1584, 1184, 2, 150),
              QStringLiteral("DISPLAY_STATE 1 1584 1184 0 1 0 2 150"));
    EXPECT_EQ(TrayStage::displayStateLine(false, 800, 600, 0, 100),
              QStringLiteral("DISPLAY_STATE 0 800 600 0 1 0 0 100"));
    // The message is the fourth parameter but the last field.
    EXPECT_EQ(TrayStage::usbStateLine(9, 2, true, QStringLiteral("Hi"), 6353, 11521, QStringLiteral("HV4T20517")),
              QStringLiteral("USB_STATE 9 2 1 6353 11521 SFY0VDIwNTE3 SGk="));
    EXPECT_EQ(TrayStage::usbStateLine(0, 0, false, QString(), 0, 0, QString()),
              QStringLiteral("USB_STATE 0 0 0 0 0 - -"));
    // The fields are separated by spaces, so a text such as this one, with a space in it, would
    // split into two if it were written plainly. Base64 keeps it in one field, and the dash keeps
    // the place of a missing serial number.
    EXPECT_EQ(TrayStage::usbStateLine(2, 0, false, QStringLiteral("No fault."), 0, 0, QString()),
              QStringLiteral("USB_STATE 2 0 0 0 0 - Tm8gZmF1bHQu"));
}

TEST(StageLines, Base64OrDash)
{
    // One, two and three bytes cover the three paddings: two equals signs, one and none. The
    // accented word has three letters but five bytes in UTF-8, hence eight characters with one
    // equals sign; encoding it as Latin-1 would give a different text.
    const struct {
        const char *text;
        const char *line;
    } cases[] = {
        {"", "-"}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"\xc3\xa9t\xc3\xa9", "w6l0w6k="},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TrayStage::base64OrDash(QString::fromUtf8(c.text)), QLatin1String(c.line)) << c.text;
}

TEST(StageLines, EveryScenarioWithLinesStartsTheServerAndItsDisplay)
{
    for (const TrayStage::Scenario &scenario : TrayStage::scenarios()) {
        SCOPED_TRACE(scenario.name.toStdString());
        // A scenario may do without engine lines only if it has a setup function, or staging it
        // would change nothing beyond the reset.
        if (scenario.lines.isEmpty()) {
            EXPECT_TRUE(scenario.setup);
            continue;
        }
        // Guards the two index accesses below. The order matters as well: the server's start comes
        // first and its display second.
        ASSERT_GE(scenario.lines.size(), 2);
        EXPECT_EQ(scenario.lines[0], TrayStage::startedLine(QStringLiteral("192.168.40.12")));
        static const QRegularExpression display(QStringLiteral("^DISPLAY_STATE [01] 1584 1184 0 1 0 [012] 150$"));
        EXPECT_TRUE(display.match(scenario.lines[1]).hasMatch()) << scenario.lines[1].toStdString();
    }
}

// Sends the answer through the real parser instead of comparing text, so builder and parser cannot
// drift apart. The request number must come back unchanged, since it ties the answer to its
// request. Support comes out as -1, which is none of the 0, 1 and 2 that scenarios report.
TEST(StageLines, TheDisplayAnswerCarriesTheRequestAndLeavesTheSupport)
{
    const QString line = TrayStage::displayAnswerLine(true, 1184, 1584, false, true, 125, 7);
    Vymora::DisplayStateLine state;
    ASSERT_TRUE(Vymora::parseDisplayStateLine(line, state));
    EXPECT_TRUE(state.enabled);
    EXPECT_EQ(state.width, 1184);
    EXPECT_EQ(state.height, 1584);
    EXPECT_FALSE(state.hidpi);
    EXPECT_TRUE(state.mirror);
    EXPECT_EQ(state.scale, 125);
    EXPECT_EQ(state.requestID, 7u);
    EXPECT_TRUE(state.settled);
    EXPECT_FALSE(state.standin);
    EXPECT_EQ(state.support, -1);
}

// A tablet turned to portrait asks for a display: the stage answers as a server would, so the zoom
// row is not left dimmed for the states that follow (the tray's watchdog would free it, but only with
// the display it last saw, long after the next state was shot).
TEST(StageDisplay, ARequestIsAnsweredOnALaterPassAndReleasesTheControls)
{
    // There are two ways to have requests answered: creating a Picker, or calling
    // answerDisplayRequests when there is none. Both must behave the same, and the Picker must
    // need no further call.
    for (bool picker : {false, true}) {
        SCOPED_TRACE(picker ? "picker" : "shoot");
        StageRun run;
        // Declared after run so that it is destroyed first: the picker is given pointers to the
        // engine host and the tray inside run.
        std::unique_ptr<TrayStage::Picker> chooser;
        if (picker)
            chooser = std::make_unique<TrayStage::Picker>(&run.engineHost, &run.tray, std::function<void()>());
        else
            TrayStage::answerDisplayRequests(run.engineHost, run.tray);
        run.stage(indexOf(QStringLiteral("Client in portrait")));
        // Still busy when stage returns, so the answer was not given inside the call. It arrives
        // only once waitFor lets the event loop run.
        ASSERT_TRUE(run.tray.displayBusy());
        EXPECT_TRUE(waitFor([&run] { return !run.tray.displayBusy(); }));
        const Tray::DisplayConfig asked = run.tray.lastRequest();
        const Tray::DisplayConfig shown = run.tray.reportedDisplay();
        EXPECT_EQ(shown.enabled, asked.enabled);
        // A request to switch the display off is met by the off state alone; its size and scale
        // need not match.
        if (asked.enabled) {
            EXPECT_TRUE(shown == asked);
        }
        // Leaving portrait is a change of its own. If it brings another request, that one has to
        // be answered too, so the answering must work more than once.
        run.stage(indexOf(QStringLiteral("Two clients")));
        EXPECT_TRUE(waitFor([&run] { return !run.tray.displayBusy(); }));
    }
}

// The slug becomes part of a file name, as in stage-arm-pc-screen.png. Capitals are lowered, a
// comma and the space after it make one hyphen and not two, and a hyphen already in the name
// stays.
TEST(StageNames, TheSlugsNameThePictures)
{
    const struct {
        const char *name;
        const char *slug;
    } cases[] = {
        {"ARM PC", "arm-pc"},
        {"Driver staged, not bound", "driver-staged-not-bound"},
        {"USB dropped mid-stream", "usb-dropped-mid-stream"},
        {"Idle", "idle"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TrayStage::slug(QLatin1String(c.name)), QLatin1String(c.slug));
}

struct OptionsCase {
    QStringList arguments;
    bool enabled;
    const char *folder;
};

// The last folder given wins, and a later plain --stage does not clear it. An empty folder still
// turns the stage on, but without pictures. Options must match exactly: other capitals, a longer
// word, or --stage-shoot without its equals sign are ignored.
TEST(StageOptions, ThePlanFromTheArguments)
{
    const OptionsCase cases[] = {
        {{"Vymora"}, false, ""},
        {{"Vymora", "--stage"}, true, ""},
        {{"--stage-shoot=shots"}, true, "shots"},
        {{"--stage-shoot=a", "--stage-shoot=b"}, true, "b"},
        {{"--stage-shoot=a", "--stage"}, true, "a"},
        {{"--stage-shoot="}, true, ""},
        {{"--STAGE-SHOOT=a", "--stages", "--stage-shoot"}, false, ""},
    };
    for (const OptionsCase &c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const TrayStage::Plan plan = parseStageOptions(c.arguments);
        EXPECT_EQ(plan.enabled, c.enabled);
        EXPECT_EQ(plan.shootDir, QLatin1String(c.folder));
        // The second operand reads the first character of the folder, which is zero for an empty
        // one, so pictures are expected only with the stage on and a folder named.
        EXPECT_EQ(TrayStage::shoots(plan), c.enabled && *c.folder);
    }
}

TEST(StageOptions, UsageLines)
{
    EXPECT_EQ(TrayStage::usage(),
              QStringLiteral("  --stage              the tray menu in every state, with no engine\n"
                             "  --stage-shoot=DIR    walk them all and save a picture of each\n"));
}

// Hooks of the test's own: a popup that is only a flag, and counts of what the walk asked for.
struct FakeHooks {
    bool shown = false;
    int opens = 0;
    int closes = 0;
    int watches = 0;
    int quits = 0;
    QStringList opened; // the client count at each opening

    // The returned hooks hold this object and the tray by reference, so both must outlive the walk
    // that uses them.
    UiProbe::Hooks hooks(Tray &tray)
    {
        UiProbe::Hooks h;
        h.openPopup = [this, &tray] {
            ++opens;
            // The popup shows on a later pass of the event loop, as a window does.
            QTimer::singleShot(0, [this] { shown = true; });
            // Recorded at once, not when the popup shows, so it tells which state was on the tray
            // at the moment the walk asked for the popup.
            opened.append(QString::number(tray.clients()));
        };
        h.closePopup = [this] {
            ++closes;
            shown = false;
        };
        h.popupVisible = [this] { return shown; };
        // Counts the call and drops the callback, so the walk gets no word through it and has to
        // finish without one.
        h.watch = [this](std::function<void(bool)>) { ++watches; };
        h.quit = [this] {
            ++quits;
            QCoreApplication::exit(0);
        };
        return h;
    }
};

// Tries each half of a plan alone: switched on without a folder, then a folder without being
// switched on. Neither may create the folder, call a hook or stage a scenario; the tray still
// waiting for permission shows the last.
TEST(StageShoot, APlanWithoutAFolderDoesNothing)
{
    StageRun run;
    QTemporaryDir base;
    const QString folder = base.filePath(QStringLiteral("never"));
    FakeHooks fake;
    for (const TrayStage::Plan &plan : {TrayStage::Plan{true, QString()}, TrayStage::Plan{false, folder}}) {
        TrayStage::shoot(plan, run.engineHost, run.tray, fake.hooks(run.tray));
        EXPECT_FALSE(QFileInfo::exists(folder));
    }
    EXPECT_EQ(fake.opens + fake.watches + fake.quits, 0);
    EXPECT_EQ(run.tray.state(), int(Tray::WaitingPermission));
}

TEST(StageShoot, TheWalkStagesEveryScenarioWritesItsPicturesAndQuits)
{
    StageRun run;
    QTemporaryDir base;
    // Two levels that don't exist yet, so the walk has to create the parent folder as well.
    const QString folder = base.filePath(QStringLiteral("deep/shots"));
    FakeHooks fake;
    TrayStage::shoot({true, folder}, run.engineHost, run.tray, fake.hooks(run.tray));
    // The first scenario is staged and the popup opened before the call returns.
    EXPECT_EQ(run.tray.usbStage(), 2);
    EXPECT_EQ(fake.opens, 1);
    EXPECT_EQ(fake.watches, 1);
    // The walk captures the screen 23 times: on a loaded machine it may take longer than a run's usual
    // limit.
    QTimer guard;
    guard.setSingleShot(true);
    // A different exit code from the 0 of the quit hook, so a walk that hangs ends in a failed
    // check after two minutes instead of blocking the whole test run.
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    guard.start(120000);
    ASSERT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(fake.quits, 1);
    EXPECT_EQ(fake.opens, 14);
    // One close for each scenario, including the nine that never open the popup, so closing must
    // be harmless when nothing is shown.
    EXPECT_EQ(fake.closes, 23);
    // The first twelve entries are the scenarios from Idle to USB streaming. The ones with dialogs
    // are passed over, and the last two zeros are No beacon and Overlong fault text.
    EXPECT_EQ(fake.opened.join(QLatin1Char(',')), QStringLiteral("0,1,1,1,2,1,1,0,0,0,1,1,0,0"));
    const QStringList files = QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files);
    for (const TrayStage::Scenario &scenario : TrayStage::scenarios()) {
        const QString screen = QStringLiteral("stage-%1-screen.png").arg(TrayStage::slug(scenario.name));
        EXPECT_TRUE(files.contains(screen)) << screen.toStdString();
    }
}

TEST(StagePicker, PickStagesAndReopensThePopupUnlessADialogShows)
{
    StageRun run;
    int opens = 0;
    TrayStage::Picker picker(&run.engineHost, &run.tray, [&opens] { ++opens; });
    int changed = 0;
    QObject::connect(&picker, &TrayStage::Picker::currentChanged, [&changed] { ++changed; });
    EXPECT_EQ(picker.current(), -1);
    EXPECT_EQ(picker.names().size(), 23);
    EXPECT_EQ(picker.notes().size(), 23);
    EXPECT_EQ(picker.names().first(), QStringLiteral("Idle"));

    // Before the first pick there is nothing to repeat: no signal, no popup, and the tray is left
    // as it was.
    picker.again();
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(opens, 0);
    EXPECT_EQ(run.tray.state(), int(Tray::WaitingPermission));

    const int oneClient = indexOf(QStringLiteral("One client"));
    picker.pick(oneClient);
    // Picking the current scenario again counts as a full pick: it signals and opens the popup
    // once more, although current keeps its value.
    picker.pick(oneClient);
    EXPECT_EQ(changed, 2);
    EXPECT_EQ(opens, 2);
    EXPECT_EQ(picker.current(), oneClient);
    EXPECT_EQ(run.tray.clients(), 1);

    // No lines: the dialog shows over what One client left, with the count reset and no popup.
    const int taken = indexOf(QStringLiteral("Port taken by an app"));
    picker.pick(taken);
    EXPECT_EQ(opens, 2);
    EXPECT_EQ(run.tray.clients(), 0);
    // Left over from One client, since this scenario has no line that would start the server.
    EXPECT_EQ(run.tray.state(), int(Tray::Running));
    EXPECT_TRUE(run.tray.portConflictShow());

    // Repeats the pick with its signal, the fourth by now: two for One client, one for the
    // conflict and this one.
    picker.again();
    EXPECT_EQ(changed, 4);
    EXPECT_EQ(picker.current(), taken);

    // Both ends just outside the list are ignored without a signal, and the last valid choice
    // stays current.
    picker.pick(-1);
    picker.pick(23);
    EXPECT_EQ(changed, 4);
    EXPECT_EQ(picker.current(), taken);
}

} // namespace
