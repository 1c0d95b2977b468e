// The probe's options, and a scripted run in-process against hooks the test fills: the steps in order,
// the shot files, missing hooks, and the quit at the end.
#include "tray/diagnostics/UiProbe.h"

#include "tests/support/Ceiling.h"
#include "tests/tray/diagnostics/support/CaptureTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <memory>

namespace {

struct OptionsCase {
    QStringList arguments;
    int seconds;
};

TEST(ProbeOptions, SecondsFromTheArguments)
{
    const OptionsCase cases[] = {
        {{}, 0},
        {{"Vymora"}, 0},
        {{"--probe"}, 8},
        {{"--probe=3"}, 3},
        {{"--probe=0"}, 8},
        {{"--probe=-2"}, 8},
        {{"--probe=x"}, 8},
        {{"--probe="}, 8},
        {{"--probe=3600"}, 3600},
        {{"--probe=3000000"}, 3600},
        {{"--probe=99999999999999999999"}, 8},
        {{"--probe=3", "--probe"}, 8},
        {{"--probe", "--probe=5"}, 5},
        {{"--PROBE"}, 0},
        {{"--probes"}, 0},
    };
    for (const OptionsCase &c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(parseProbeOptions(c.arguments).seconds, c.seconds);
    }
}

TEST(ProbeOptions, TheShotsFolderIsMadeOnlyForARun)
{
    QTemporaryDir base;
    const QString off = base.filePath(QStringLiteral("off/shots"));
    const UiProbe::Plan idle = parseProbeOptions({QStringLiteral("--probe-shots=") + off});
    EXPECT_EQ(idle.seconds, 0);
    EXPECT_EQ(idle.shotsDir, off);
    EXPECT_FALSE(QFileInfo::exists(off));

    const QString on = base.filePath(QStringLiteral("on/deep/shots"));
    const UiProbe::Plan run = parseProbeOptions(
        {QStringLiteral("--probe-shots=") + off, QStringLiteral("--probe-shots=") + on, QStringLiteral("--probe=2")});
    EXPECT_EQ(run.seconds, 2);
    EXPECT_EQ(run.shotsDir, on);
    EXPECT_TRUE(QFileInfo(on).isDir());
    EXPECT_FALSE(QFileInfo::exists(off));

    EXPECT_TRUE(parseProbeOptions({QStringLiteral("--probe"), QStringLiteral("--probe-shots=")}).shotsDir.isEmpty());
}

TEST(ProbeOptions, UsageLines)
{
    EXPECT_EQ(UiProbe::usage(),
              QStringLiteral("  --probe[=SECONDS]  open the menu, trace it, report and exit; no user needed\n"
                             "  --probe-shots=DIR  save what the window drew and what reached the screen\n"));
}

// The application must exist before the fixture's windows.
struct CaptureProcess {
    CaptureProcess() { startCaptureTestProcess(); }
};

// A popup and an Advanced window of the test's own, driven by hooks that behave as the tray's.
class ProbeRunTest : public ::testing::Test, CaptureProcess {
protected:
    void SetUp() override
    {
        UiProbe::setRectSource({});
        mark = int(logRecords().size());
        for (QQuickWindow *window : {&popup, &advanced}) {
            window->resize(80, 60);
            window->setColor(Qt::darkBlue);
        }
        advanced.setObjectName(QStringLiteral("advanced"));
        hooks.openPopup = [this] { popup.show(); };
        hooks.closePopup = [this] { popup.hide(); };
        hooks.popupWindow = [this] { return &popup; };
        hooks.popupVisible = [this] { return popup.isVisible(); };
        hooks.showAdvanced = [this](bool show) { advanced.setVisible(show); };
        hooks.quit = [this] { ++quits; };
    }
    bool runToTheEnd(const UiProbe::Plan &plan, int milliseconds = kWaitCeilingMs)
    {
        UiProbe::run(plan, hooks);
        return waitFor([this] { return quits > 0; }, milliseconds);
    }
    QStringList records(const QString &text) const { return recordsContaining(text, mark); }
    QStringList shotFiles() const { return QDir(shots.path()).entryList(QDir::Files, QDir::Name); }

    QQuickWindow popup;
    QQuickWindow advanced;
    UiProbe::Hooks hooks;
    QTemporaryDir shots;
    int quits = 0;
    int mark = 0;
};

TEST_F(ProbeRunTest, TheScriptOpensGrabsAndQuits)
{
    ASSERT_TRUE(runToTheEnd({5, shots.path()}));
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(records(QStringLiteral("scripted run, up to 5s a window, shots in ") + shots.path()).size(), 1);
    EXPECT_EQ(shotFiles(),
              QStringList({"01-menu-open-screen.png", "01-menu-open-window.png", "02-menu-reopen-screen.png",
                           "02-menu-reopen-window.png", "03-advanced-screen.png", "03-advanced-window.png"}));
    EXPECT_EQ(QImage(shots.filePath(QStringLiteral("01-menu-open-window.png"))).size(), QSize(80, 60));
    const QStringList acts = records(QStringLiteral("(probe script)"));
    ASSERT_EQ(acts.size(), 4);
    EXPECT_TRUE(acts[0].endsWith(QStringLiteral("act menu open (probe script)")));
    EXPECT_TRUE(acts[1].endsWith(QStringLiteral("act menu close (probe script)")));
    EXPECT_TRUE(acts[2].endsWith(QStringLiteral("act menu reopen (probe script)")));
    EXPECT_TRUE(acts[3].endsWith(QStringLiteral("act advanced open (probe script)")));
    EXPECT_TRUE(records(QStringLiteral("gave up waiting")).isEmpty());
    EXPECT_FALSE(popup.isVisible());
    EXPECT_FALSE(advanced.isVisible());
    // The verdict is the process's, whatever ran before: the run itself reports no loop.
    EXPECT_EQ(records(QStringLiteral("scripted run complete, loopDetected=")).size(), 1);
    EXPECT_TRUE(records(QStringLiteral("LOOP ")).isEmpty());
    EXPECT_EQ(records(QStringLiteral("---- ui summary ----")).size(), 1);
    EXPECT_FALSE(UiProbe::failed());
}

// The limit in milliseconds must fit its 32-bit count: the run states the cut value.
TEST_F(ProbeRunTest, AnOversizedWaitRunsWithTheCutValue)
{
    ASSERT_TRUE(runToTheEnd(parseProbeOptions({QStringLiteral("--probe=3000000")})));
    EXPECT_EQ(records(QStringLiteral("scripted run, up to 3600s a window")).size(), 1);
    EXPECT_TRUE(records(QStringLiteral("gave up waiting")).isEmpty());
}

// No popup hooks and no Advanced window: the popup steps and step 5 wait out their limit and capture
// the screen only; the closing steps are ready at once; the run still quits.
TEST_F(ProbeRunTest, MissingHooksWaitTheirLimitAndStillQuit)
{
    hooks.openPopup = {};
    hooks.closePopup = {};
    hooks.popupWindow = {};
    hooks.popupVisible = {};
    hooks.showAdvanced = {};
    advanced.setObjectName(QString()); // no window is the Advanced one
    ASSERT_TRUE(runToTheEnd({1, QString()}));
    EXPECT_EQ(records(QStringLiteral("gave up waiting after 1000ms")).size(), 3);
    EXPECT_TRUE(records(QStringLiteral(" window grab")).isEmpty());
    EXPECT_EQ(records(QStringLiteral("scripted run complete, loopDetected=")).size(), 1);
    EXPECT_TRUE(records(QStringLiteral("LOOP ")).isEmpty());
    EXPECT_TRUE(records(QStringLiteral("wrote ")).isEmpty());
    EXPECT_TRUE(shotFiles().isEmpty());
    EXPECT_EQ(records(QStringLiteral("3 of 6 steps never came about within their limit; the run fails")).size(), 1);
    EXPECT_TRUE(UiProbe::failed());
}

// An Advanced window that is shown but never comes to rest: the step waits its limit, keeps and
// audits no picture of it, and the run fails; the steps before it are captured as usual.
TEST_F(ProbeRunTest, AWindowThatNeverRestsIsNotCapturedAndFailsTheRun)
{
    const char *const bodies[] = {
        "property bool settling: true",
        "NumberAnimation on x { from: 0; to: 40; duration: 3600000 }",
    };
    for (const char *body : bodies) {
        SCOPED_TRACE(body);
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData(QByteArray("import QtQuick\nRectangle { width: 20; height: 20; color: \"red\"\n") + body +
                              "\n}",
                          QUrl());
        std::unique_ptr<QQuickItem> item(qobject_cast<QQuickItem *>(component.create()));
        ASSERT_TRUE(item) << component.errorString().toStdString();
        item->setParentItem(advanced.contentItem());
        QTemporaryDir folder;
        mark = int(logRecords().size());
        quits = 0;
        ASSERT_TRUE(runToTheEnd({1, folder.path()}));
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files, QDir::Name),
                  QStringList({"01-menu-open-screen.png", "01-menu-open-window.png", "02-menu-reopen-screen.png",
                               "02-menu-reopen-window.png"}));
        EXPECT_EQ(records(QStringLiteral("gave up waiting after 1000ms")).size(), 1);
        EXPECT_EQ(records(QStringLiteral("03-advanced not captured or audited: its window never came to rest")).size(),
                  1);
        EXPECT_EQ(records(QStringLiteral("1 of 6 steps never came about within their limit; the run fails")).size(), 1);
        EXPECT_TRUE(UiProbe::failed());
        EXPECT_FALSE(advanced.isVisible());
        item.reset();
    }
}

// The watch hook is given a callback that makes pending waits look again at once, without the event
// loop.
TEST_F(ProbeRunTest, TheWatchHookRechecksPendingWaits)
{
    std::function<void(bool)> recheck;
    hooks.watch = [&recheck](std::function<void(bool)> callback) { recheck = std::move(callback); };
    bool open = false;
    hooks.openPopup = {};
    hooks.closePopup = [&open] { open = false; };
    hooks.popupWindow = {};
    hooks.popupVisible = [&open] { return open; };
    UiProbe::run({1, QString()}, hooks);
    ASSERT_TRUE(recheck);
    EXPECT_TRUE(records(QStringLiteral("waiting ready=1 window=0")).isEmpty());
    open = true;
    recheck(false);
    // Step 1 finished on the recheck; step 2 closed the popup and was ready at once.
    EXPECT_EQ(records(QStringLiteral("waiting ready=1 window=0")).size(), 2);
    EXPECT_TRUE(records(QStringLiteral("gave up waiting")).isEmpty());
    ASSERT_TRUE(waitFor([this] { return quits > 0; }));
}

TEST_F(ProbeRunTest, AnOffPlanDoesNothing)
{
    UiProbe::run({0, shots.path()}, hooks);
    EXPECT_FALSE(popup.isVisible());
    EXPECT_TRUE(records(QStringLiteral("scripted run")).isEmpty());
}

} // namespace
