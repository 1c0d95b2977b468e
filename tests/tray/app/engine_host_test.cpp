// The server host in-process, with the fake server (tests/blackbox/fakeserver.py) installed beside
// this test program under the server's name: this program is built into a folder of its own.
#include "tests/support/Emulation.h"
#include "tests/support/EventWait.h"
#include "tray/app/EngineHost.h"
#include "tray/app/InstanceGuard.h"
#include "tray/app/LaunchOptions.h"
#include "tray/app/RunFlags.h"
#include "tray/app/Tray.h"
#include "tray/app/TrayWiring.h"
#include "tray/base/Settings.h"
#include "tests/support/Wait.h"
#include "tray/app/support/FakeServerProgram.h"
#include "tray/diagnostics/DebugStore.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <functional>
#include <memory>

namespace {

// The application is built on the first call and shared by all later ones, since a process may
// hold only one QCoreApplication. Its arguments are static too: Qt keeps a reference to argc and
// the argv pointers for as long as the object lives.
QCoreApplication &application()
{
    static int argc = 1;
    static char name[] = "engine_host_test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// The fake server plays the given steps on every start and records into the test's own folder.
class EngineHostTest : public ::testing::Test
{
protected:
    // Made in SetUp() and so null in a skipped test; each test has a new one, so its records start
    // empty.
    std::unique_ptr<FakeServerProgram> server;

    void SetUp() override
    {
        SKIP_UNDER_EMULATION("qemu-user cannot start the stand-in server: QProcess's fork fails there");
        application();
        server = std::make_unique<FakeServerProgram>();
    }

    // Must come before the host starts the server. A restart plays the same steps again from the
    // first.
    void play(const char *stepsJson) { server->playOnEveryStart(stepsJson); }
    // The tests use three kinds of record: "args" once per start, "line" for text received over
    // the socket, and "signal" for a terminate that arrived.
    QList<QJsonObject> records(const char *event) const { return server->records(event); }
    // The "args" record shows that the server program itself is running, but not that it has
    // connected.
    bool started() const { return !records("args").isEmpty(); }

    // The fake server finds the local socket by its "--ipc" argument, as the real one does.
    static void passIpcName(EngineHost &host)
    {
        // A test whose steps include "connect" has to call this before start(), or the server
        // would not be told which socket to use.
        host.setArgumentProvider([](const QString &ipcName) { return QStringList{QStringLiteral("--ipc"), ipcName}; });
    }
};

TEST_F(EngineHostTest, QuitWithAServerThatNeverConnectsTerminatesAtOnce)
{
    play("[{\"forever\": true}]");
    EngineHost host;
    bool ready = false;
    QObject::connect(&host, &EngineHost::quitReady, [&ready] { ready = true; });
    host.start();
    ASSERT_TRUE(waitFor([this] { return started(); }));
    host.quit(false);
    // No event is processed meanwhile, so the quit's own timers cannot fire: a terminate that arrives
    // now was sent by quit() itself, not after the wait for a "STOP" that could never be sent.
    EXPECT_TRUE(waitUntil([this] { return !records("signal").isEmpty(); })) << "quit did not terminate at once";
    // Only here does the event loop run again, so that the host can notice the process has ended
    // and emit quitReady.
    ASSERT_TRUE(waitFor([&ready] { return ready; }));
    // Still one signal after the loop has run: the quit sends no second terminate to a server that
    // already got one.
    ASSERT_EQ(records("signal").size(), 1);
    EXPECT_EQ(records("signal")[0].value(QStringLiteral("signal")).toInt(), SIGTERM);
    EXPECT_TRUE(records("line").isEmpty());
}

TEST_F(EngineHostTest, QuitWithAServerThatIgnoresStopAndTerminateEndsByTheWatchdog)
{
    // Both ignore steps stand before "connect", so they are in force by the time CAP_NEEDED tells
    // the test that the connection is up and it may quit.
    play("[{\"ignore_stop\": true}, {\"ignore_term\": true}, {\"connect\": true}, {\"send\": \"CAP_NEEDED\"}, "
         "{\"forever\": true}]");
    EngineHost host;
    passIpcName(host);
    bool ready = false, connected = false;
    QObject::connect(&host, &EngineHost::quitReady, [&ready] { ready = true; });
    QObject::connect(&host, &EngineHost::capNeeded, [&connected] { connected = true; });
    host.start();
    ASSERT_TRUE(waitFor([&connected] { return connected; }));
    QElapsedTimer clock;
    clock.start();
    host.quit(false);
    ASSERT_TRUE(waitFor([&ready] { return ready; }));
    // Ending on the terminate at 3000 ms would fall short of this bound, so passing it means that
    // the server outlived both STOP and the terminate.
    EXPECT_GE(clock.elapsed(), 4500);
    ASSERT_EQ(records("line").size(), 1);
    EXPECT_EQ(records("line")[0].value(QStringLiteral("line")).toString(), QStringLiteral("STOP"));
    EXPECT_EQ(records("signal").size(), 1); // the terminate at 3000 ms; the kill cannot be seen
}

// Unlike quit(), stop() reports its end through the stopped signal, and isRunning() must already
// be false by then.
TEST_F(EngineHostTest, StopWithoutAConnectionTerminates)
{
    play("[{\"forever\": true}]");
    EngineHost host;
    bool stopped = false;
    QObject::connect(&host, &EngineHost::stopped, [&stopped] { stopped = true; });
    host.start();
    ASSERT_TRUE(waitFor([this] { return started(); }));
    host.stop();
    ASSERT_TRUE(waitFor([&stopped] { return stopped; }));
    EXPECT_EQ(records("signal").size(), 1);
    EXPECT_FALSE(host.isRunning());
}

TEST_F(EngineHostTest, RestartWithoutAConnectionTerminatesAndStartsAgain)
{
    play("[{\"forever\": true}]");
    EngineHost host;
    host.start();
    ASSERT_TRUE(waitFor([this] { return started(); }));
    host.restart();
    // A second "args" record can only come from a second process, which shows that the restart
    // went past the terminate to a new start.
    ASSERT_TRUE(waitFor([this] { return records("args").size() == 2; }));
    // Counted before shutdown(), so that nothing sent to end the second server is included.
    EXPECT_EQ(records("signal").size(), 1);
    host.shutdown();
}

TEST_F(EngineHostTest, QuitWithNothingRunningIsReadyAtOnce)
{
    EngineHost host;
    bool ready = false;
    QObject::connect(&host, &EngineHost::quitReady, [&ready] { ready = true; });
    host.quit(false);
    // No event loop runs between quit() and this check, so quitReady has to be emitted from inside
    // quit() itself.
    EXPECT_TRUE(ready);
}

TEST_F(EngineHostTest, OnlyTheFirstConnectionIsKeptAndReadLinesAreTrimmed)
{
    play("[{\"connect\": true}, {\"send\": \"CAP_NEEDED   \"}, {\"forever\": true}]");
    EngineHost host;
    passIpcName(host);
    int capNeeded = 0;
    QObject::connect(&host, &EngineHost::capNeeded, [&capNeeded] { ++capNeeded; });
    host.start();
    ASSERT_TRUE(waitFor([&capNeeded] { return capNeeded == 1; }));

    QLocalSocket second;
    // The host lives in this process, so its socket name ends in this process's own id.
    second.connectToServer(QStringLiteral("Vymora%1").arg(QCoreApplication::applicationPid()));
    ASSERT_TRUE(waitFor([&second] { return second.state() == QLocalSocket::UnconnectedState; }));
    // The fake server recording PING shows that the first connection still works after the second
    // socket has come and gone.
    host.send(QStringLiteral("PING"));
    ASSERT_TRUE(waitFor([this] { return !records("line").isEmpty(); }));
    EXPECT_EQ(records("line")[0].value(QStringLiteral("line")).toString(), QStringLiteral("PING"));

    // The same text with a trailing space counted when it came over the socket but gives nothing
    // here: trimming belongs to the socket reading, while handleLine() compares the text as it
    // stands.
    host.handleLine(QStringLiteral("CAP_NEEDED "));
    EXPECT_EQ(capNeeded, 1);
    host.shutdown();
    // Read with no wait in between, so the server must have recorded STOP by the time shutdown()
    // returns.
    EXPECT_EQ(records("line").last().value(QStringLiteral("line")).toString(), QStringLiteral("STOP"));
}

TEST_F(EngineHostTest, StandardOutputLinesReachTheStore)
{
    play("[{\"print\": \"DISPLAY_TRACE:0|2|server|applied|ok\"}, {\"print\": \"DEBUG_EVENT:fn|0|0|0\"}, "
         "{\"print\": \"CAPTURE_INFO:now|2|3|wgc|1.5|40\"}, {\"print\": \"CAPTURE_SURFACE:1584x1184|frame=41\"}, "
         "{\"forever\": true}]");
    EngineHost host;
    DebugStore store;
    // The store is set before the start, so that it is in place for the first printed line. No
    // socket is needed, as these lines come over standard output.
    host.setDebugStore(&store);
    host.start();
    // The surface line is printed last, so once it shows, the lines before it have been handled as
    // well.
    ASSERT_TRUE(
        waitFor([&store] { return store.captureLines().contains(QStringLiteral("surface 1584x1184")); }));
    ASSERT_EQ(store.displayTraceLines().size(), 1);
    EXPECT_TRUE(store.displayTraceLines()[0].endsWith(QStringLiteral("  #2  server/applied  ok")));
    EXPECT_EQ(store.eventCount(), 1);
    // CAPTURE_INFO:now|2|3|wgc|1.5|40 gives display 2, target 3, stream wgc, scale 1.5 and last
    // now. The frame count shown is 41, from frame=41 in the later surface line, not the 40 given
    // here.
    const QStringList capture{QStringLiteral("display #2"),        QStringLiteral("target #3"),
                              QStringLiteral("stream wgc"),        QStringLiteral("scale 1.5"),
                              QStringLiteral("surface 1584x1184"), QStringLiteral("frames 41"),
                              QStringLiteral("last now")};
    EXPECT_EQ(store.captureLines(), capture);
    host.shutdown();
}

// Each client debug report the server tells on its standard error that it dropped is passed on once.
TEST_F(EngineHostTest, DebugReportsTheServerDroppedArePassedOn)
{
    // Two identical reports with an unrelated line between them: a count of two means that repeats
    // are not merged and that other error output is not taken for a report.
    play("[{\"stderr\": \"[host] tray has left 4194400 bytes unread, client debug report dropped\"}, "
         "{\"stderr\": \"[host] something else\"}, "
         "{\"stderr\": \"[host] tray has left 4194400 bytes unread, client debug report dropped\"}, "
         "{\"forever\": true}]");
    EngineHost host;
    int dropped = 0;
    QObject::connect(&host, &EngineHost::clientDebugDropped, [&dropped] { ++dropped; });
    host.start();
    ASSERT_TRUE(waitFor([&dropped] { return dropped >= 2; }, 20000));
    host.shutdown();
    EXPECT_EQ(dropped, 2);
}

TEST_F(EngineHostTest, TheArgumentProviderGetsTheIpcName)
{
    play("[{\"forever\": true}]");
    EngineHost host;
    QString asked;
    host.setArgumentProvider([&asked](const QString &ipcName) {
        asked = ipcName;
        return QStringList{QStringLiteral("--ipc"), ipcName};
    });
    host.start();
    ASSERT_TRUE(waitFor([this] { return started(); }));
    EXPECT_EQ(asked, QStringLiteral("Vymora%1").arg(QCoreApplication::applicationPid()));
    // The server's own record of its arguments must equal the provider's list, with nothing added
    // or reordered on the way.
    const QJsonObject args = records("args")[0];
    EXPECT_EQ(args.value(QStringLiteral("args")).toVariant().toStringList(), (QStringList{QStringLiteral("--ipc"), asked}));
    host.shutdown();
}

// The quit protocol with a server that is connected: a quit event is held back, "STOP" goes out, and
// the loop ends once the server has gone.
TEST_F(EngineHostTest, AQuitEventWaitsForTheServerToGo)
{
    // The script ends when STOP arrives, so the server leaves by itself and needs no signal.
    play("[{\"sleep\": 1}, {\"connect\": true}, {\"send\": \"CAP_NEEDED\"}, {\"wait_stop\": true}]");
    Settings settings;
    Tray tray(settings);
    DebugStore store;
    EngineHost host;
    passIpcName(host);
    InstanceGuard guard;
    LaunchOptions launch;
    RunFlags flags;
    QTimer poll;
    // The wiring is given these objects from the test's own stack, so they all have to stay alive
    // until exec() has returned.
    wireNormalRun({application(), tray, host, store, guard, settings, launch, flags, poll});
    // CAP_NEEDED arrives over the socket, so the quit is asked for only when there is a connection
    // to send STOP on.
    QObject::connect(&host, &EngineHost::capNeeded, [] { QCoreApplication::quit(); });
    host.start();
    // Code 7 tells a run that hit the ceiling from a proper quit, which gives 0. With poll as its
    // context, the timer cannot fire after this test and end a later loop.
    QTimer::singleShot(kWaitCeilingMs, &poll, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(flags.quitting);
    EXPECT_FALSE(host.isRunning());
    ASSERT_EQ(records("line").size(), 1);
    EXPECT_EQ(records("line")[0].value(QStringLiteral("line")).toString(), QStringLiteral("STOP"));
    EXPECT_TRUE(records("signal").isEmpty());
}

} // namespace
