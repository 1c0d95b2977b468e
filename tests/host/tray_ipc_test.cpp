// The server's side of the tray protocol, with a fake tray on a real local socket and a fake server.
#include "server/base/CaptureTarget.h"
#include "server/host/Beacon.h"
#include "server/host/ITrayServer.h"
#include "server/host/TrayIpc.h"
#include "tests/support/EventWait.h"
#include "tests/support/ManualClock.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using namespace Vymora;

namespace {

// QCoreApplication keeps referring to argc and argv, so they are static like the object itself. A
// process may have just one, and it is built on first use.
QCoreApplication &application()
{
    static int argc = 1;
    static char name[] = "tray_ipc_test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Records every call as one short text.
class FakeServer : public ITrayServer {
public:
    // Keeps the order of the calls, which several tests compare as a whole.
    QStringList calls;
    // start() fails until a test sets this, which stands for a port that is already taken.
    bool startResult = false;
    bool started = false;
    std::function<void(const DisplayIntent &)> duringApply;
    DisplayState state;
    DisplayIntent intent;

    bool start() override
    {
        calls << QStringLiteral("start");
        started = startResult;
        return startResult;
    }
    bool isStarted() const override { return started; }
    int sessions = 2;
    int sessionCount() const override { return sessions; }
    void applyDisplayIntent(const DisplayIntent &i) override
    {
        calls << QStringLiteral("apply %1 %2 %3x%4 hidpi=%5 mirror=%6 scale=%7 origin=%8")
                     .arg(i.id)
                     .arg(i.enabled)
                     .arg(i.width)
                     .arg(i.height)
                     .arg(i.hidpi)
                     .arg(i.mirror)
                     .arg(i.scalePercent)
                     .arg(QString::fromStdString(i.origin));
        // Runs between the two log entries, so a request handled while the apply is still under
        // way would show up between "apply" and "applied".
        if (duringApply)
            duringApply(i);
        calls << QStringLiteral("applied %1").arg(i.id);
    }
    void refuseDisplayIntent(const DisplayIntent &i, const QString &reason) override
    {
        calls << QStringLiteral("refuse %1 %2").arg(i.id).arg(reason);
    }
    DisplayState displayState() const override { return state; }
    DisplayIntent displayIntent() const override { return intent; }
    void sendBacklight(int level) override { calls << QStringLiteral("backlight %1").arg(level); }
    void sendWarmth(int level) override { calls << QStringLiteral("warmth %1").arg(level); }
    void setCaptureResize(unsigned w, unsigned h) override { calls << QStringLiteral("resize %1x%2").arg(w).arg(h); }
    // The call carries no display, so the log takes the current capture target. It shows the right
    // one only if the target was set before this call.
    void restartCaptureForDisplaySwitch() override
    {
        calls << QStringLiteral("capture %1").arg(QString::fromStdString(currentCaptureTarget().describe()));
    }
};

// Both ends of the socket live on one thread, so a line moves only while the event loop runs; the
// waits below run it.
class TrayIpcTest : public testing::Test {
protected:
    void SetUp() override
    {
        application();
        // The process id keeps test programs that run at the same time apart, and removeServer
        // clears a socket file that a crashed run may have left, which would make listen fail.
        const QString name = QStringLiteral("vymora-ipc-test-%1").arg(QCoreApplication::applicationPid());
        QLocalServer::removeServer(name);
        ASSERT_TRUE(trayServer.listen(name));
        serverSide.connectToServer(name);
        ASSERT_TRUE(serverSide.waitForConnected(kWaitCeilingMs));
        // waitForConnected covers the connecting side; the accepting side learns of the connection
        // later, through the event loop.
        ASSERT_TRUE(waitFor([&] { return trayServer.hasPendingConnections(); }));
        // The socket belongs to trayServer, which deletes it, so the fixture keeps a plain
        // pointer.
        tray = trayServer.nextPendingConnection();
        ipc.setContext(context());
        ipc.listen();
    }

    // Builds a context around the fixture's objects. A test that needs another setup changes a
    // copy and calls setContext again.
    TrayIpc::Context context()
    {
        TrayIpc::Context c;
        c.server = &server;
        c.beacon = &beacon;
        c.port = 5901;
        c.shutdown = [this] { ++shutdowns; };
        // Starting marks the beacon active, which the next callback reports, so a second request
        // can see that it already runs.
        c.startBeacon = [this](Beacon *) {
            ++beaconStarts;
            beaconActive = true;
        };
        c.beaconActive = [this] { return beaconActive; };
        c.ownProtocol = true;
        // Time moves when a test advances the clock, so the stall time can pass without a real
        // wait.
        c.clock = ManualClock::now;
        return c;
    }

    void write(const QByteArray &bytes)
    {
        tray->write(bytes);
        tray->flush();
    }

    // The next line the tray receives.
    QString readLine()
    {
        // On a timeout the placeholder is returned, so the caller's comparison fails with a
        // readable text instead of hanging. The newline is cut off the line.
        if (!waitFor([&] { return tray->canReadLine(); }))
            return QStringLiteral("<nothing>");
        return QString::fromUtf8(tray->readLine()).chopped(1);
    }

    // Sends the lines and a USB_QUERY after them, and waits for its answer.
    void roundTrip(const QByteArray &lines)
    {
        // Lines are handled in the order sent, so the answer to the query shows that the lines
        // before it are done. Other lines that arrive first are thrown away.
        write(lines + "USB_QUERY\n");
        // The assertion leaves this function when no answer comes; without it the loop would go on
        // with the placeholder.
        for (QString line = readLine(); !line.startsWith(QLatin1String("USB_STATE")); line = readLine())
            ASSERT_NE(line, QStringLiteral("<nothing>"));
    }

    QLocalServer trayServer;
    QLocalSocket serverSide;
    QLocalSocket *tray = nullptr;
    FakeServer server;
    Beacon beacon{5901};
    // Declared after the socket, the server and the beacon, so it is destroyed before the objects
    // it points to.
    TrayIpc ipc{&serverSide};
    int shutdowns = 0;
    int beaconStarts = 0;
    bool beaconActive = false;
};

} // namespace

TEST_F(TrayIpcTest, CommandsReachTheServer)
{
    // Levels are clamped to 0 to 100, and a word that is no number reads as 0. DISPLAY carries
    // enabled, width, height, hidpi, mirror, scale, id and origin. The line for 1920 1080 1 0 125
    // 42 thus becomes id 42 with hidpi on, mirror off and scale 125. With the last three left out,
    // scale is 150, the id 0 and the origin empty, but a line that ends after the height is
    // ignored.
    struct Case {
        QByteArray line;
        QString call; // every call the line made, empty when it was ignored
    } cases[] = {
        {"BACKLIGHT 250", "backlight 100"},
        {"BACKLIGHT -5", "backlight 0"},
        {"BACKLIGHT x", "backlight 0"},
        {"  WARMTH 40  ", "warmth 40"},
        {"CAPTURE_RESIZE 1184 1584", "resize 1184x1584"},
        {"CAPTURE_RESIZE 0 1584", ""},
        {"CAPTURE_RESIZE 1184", ""},
        {"CAPTURE_RESIZE 16384 4096", "resize 16384x4096"},
        {"CAPTURE_RESIZE 16385 100", ""},
        {"CAPTURE_RESIZE 100000 100000", ""},
        {"CAPTURE_RESIZE 9000 9000", ""},
        {"DISPLAY 1 1584 1184", ""},
        {"DISPLAY 1 1584 1184 0 1", "apply 0 1 1584x1184 hidpi=0 mirror=1 scale=150 origin= | applied 0"},
        {"DISPLAY 1 1920 1080 1 0 125 42 dHJheS1wb3B1cA", "apply 42 1 1920x1080 hidpi=1 mirror=0 scale=125 origin=tray-popup | applied 42"},
        {"DISPLAY 0 0 0 0 1 150 43", "apply 43 0 0x0 hidpi=0 mirror=1 scale=150 origin= | applied 43"},
        {"DISPLAY 1 0 1184 0 1 150 44", "refuse 44 mode 0x1184 out of range"},
        {"DISPLAY 1 1584 16385 0 1 150 45", "refuse 45 mode 1584x16385 out of range"},
        {"DISPLAY 1 99999999999 1184 0 1 150 46", "refuse 46 mode 0x1184 out of range"},
        {"DISPLAY 1 -1584 1184 0 1 150 47", "refuse 47 mode -1584x1184 out of range"},
        {"DISPLAY 1 16384 1 0 1 150 48", "apply 48 1 16384x1 hidpi=0 mirror=1 scale=150 origin= | applied 48"},
        {"CAPTURE_DISPLAY 2", "capture display 2"},
        {"CAPTURE_DISPLAY \\\\.\\DISPLAY3", "capture \\\\.\\DISPLAY3"},
        {"CAPTURE_DISPLAY 0", "capture primary"},
        {"CAPTURE_DISPLAY ", "capture primary"},
        {"STOPPED", ""},
        {"backlight 5", ""},
    };
    // A size out of range is treated differently by the two commands: CAPTURE_RESIZE drops it
    // silently, while DISPLAY refuses it under its id, so the sender's request gets an outcome.
    // 9000x9000 is 81000000 pixels and is dropped although both sides are below 16384. A disabling
    // DISPLAY may carry 0x0, and 99999999999 does not fit and reads as 0.
    for (const Case &c : cases) {
        // Each row compares all calls since this point, so an ignored line must leave the list
        // empty.
        server.calls.clear();
        roundTrip(c.line + "\n");
        EXPECT_EQ(server.calls.join(QLatin1String(" | ")), c.call) << c.line.constData();
    }
}

TEST_F(TrayIpcTest, QueriesAndSetupCommandsAreAnswered)
{
    server.state.enabled = true;
    server.state.width = 1584;
    server.state.height = 1184;
    // The largest unsigned 64-bit value, which would come out changed if the id passed through a
    // signed or narrower type.
    server.state.requestID = 18446744073709551615ull;
    server.state.settled = false;
    server.state.scale = 150;
    server.intent.enabled = true;
    server.intent.mirror = true;
    // Four requests in one write: the answers must come back one per request and in the same
    // order.
    write("DISPLAY_QUERY\nUSB_QUERY\nSETUP_CAP\nSETUP_RETRY_CAP\n");
    const QStringList state = readLine().split(QLatin1Char(' '));
    // The count includes the keyword. Word 6 is left out of the comparisons below.
    ASSERT_EQ(state.size(), 22);
    EXPECT_EQ(state.mid(0, 6).join(QLatin1Char(' ')), QStringLiteral("DISPLAY_STATE 1 1584 1184 0 0"));
    EXPECT_EQ(state[7], QStringLiteral("1")); // no driver on the built-in machine
    EXPECT_EQ(state.mid(8).join(QLatin1Char(' ')),
              QStringLiteral("150 0 1 18446744073709551615 0 0 0 0 0 0 0.00 0.00 none none"));
    // context() sets no usbStatus, and the query is still answered, with zeros and a - for the
    // empty text.
    EXPECT_EQ(readLine(), QStringLiteral("USB_STATE 0 0 0 0 0 - Tm8gZmF1bHQu"));
    EXPECT_EQ(readLine(), QStringLiteral("CAP_GRANTED"));
    EXPECT_EQ(readLine(), QStringLiteral("CAP_GRANTED"));
}

TEST(TrayIpcUsbStateTest, LinesCarryTheStatusAndTheFaultsUserMessage)
{
    struct Case {
        UsbStatus status;
        QString line;
    };
    // The line holds the stage, the fault, whether it is remediable, the two ids in decimal, so
    // 0x18D1 becomes 6353, and then two base64 words. The encoding keeps a text with a space, such
    // as "R58M 1", in one word, and an empty text becomes - so that the number of words stays the
    // same.
    const Case cases[] = {
        {{7, 0, 0x18D1, 0x2D01, "R58M 1", "ignored"}, QStringLiteral("USB_STATE 7 0 0 6353 11521 UjU4TSAx Tm8gZmF1bHQu")},
        // Only a missing driver is remediable; the detail never reaches the tray.
        {{9, 2, 0x18D1, 0x2D00, "", "0x18D1:0x2D00: no driver"},
         QStringLiteral("USB_STATE 9 2 1 6353 11520 - ") +
             QString::fromLatin1(QByteArray("Your ZT-4 needs the Halvorne Vare USB driver before it can connect over "
                                            "the cable.").toBase64())},
        {{9, 6, 0, 0, "", ""},
         QStringLiteral("USB_STATE 9 6 0 0 0 - ") +
             QString::fromLatin1(QByteArray("The ZT-4 refused the USB connection. Make sure the Doro app is installed, "
                                            "then reconnect the cable.").toBase64())},
        {{12, 8, 65535, 65535, "\xC3\xA9", ""}, QStringLiteral("USB_STATE 12 8 0 65535 65535 w6k= VW5rbm93biBVU0IgZmF1bHQu")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TrayIpc::usbStateLine(c.status), c.line);
}

TEST_F(TrayIpcTest, UsbQueryReportsTheListenersCurrentStatus)
{
    UsbStatus status;
    status.stage = 2;
    TrayIpc::Context c = context();
    // Captured by reference: the second query must show the changed values, so the callback has to
    // be asked again for each query.
    c.usbStatus = [&status] { return status; };
    ipc.setContext(c);
    write("USB_QUERY\n");
    EXPECT_EQ(readLine(), QStringLiteral("USB_STATE 2 0 0 0 0 - Tm8gZmF1bHQu"));
    status.stage = 9;
    status.fault = 1;
    write("USB_QUERY\n");
    EXPECT_EQ(readLine(), QStringLiteral("USB_STATE 9 1 0 0 0 - VVNCIHN1cHBvcnQgY291bGQgbm90IHN0YXJ0LiBSZWluc3RhbGwgSGFsdm9ybmUgVmFyZS4="));
}

TEST_F(TrayIpcTest, SetupNetworkStartsTheBeaconOnce)
{
    // The first request starts the beacon; the second finds it active and is just answered.
    write("SETUP_NETWORK\nSETUP_NETWORK\n");
    EXPECT_EQ(readLine(), QStringLiteral("NETWORK_DONE"));
    EXPECT_EQ(readLine(), QStringLiteral("NETWORK_DONE"));
    EXPECT_EQ(beaconStarts, 1);

    TrayIpc::Context compatibility = context();
    // Without the own protocol the request is still answered, but the beacon stays off.
    // beaconActive is cleared first, so that an active beacon cannot be the reason.
    compatibility.ownProtocol = false;
    beaconActive = false;
    ipc.setContext(compatibility);
    write("SETUP_NETWORK\n");
    EXPECT_EQ(readLine(), QStringLiteral("NETWORK_DONE"));
    EXPECT_EQ(beaconStarts, 1);
}

TEST_F(TrayIpcTest, SetupDirectRetriesAFailedStartAndRepeatsStartedOnceRunning)
{
    // startResult is still false, so the start fails and the answer names the port. The failure is
    // not remembered: the next request tries again.
    write("SETUP_DIRECT\n");
    EXPECT_EQ(readLine(), QStringLiteral("PORT_CONFLICT 5901"));
    server.startResult = true;
    // The first of these starts the server, the second finds it started and repeats the same
    // answer.
    write("SETUP_DIRECT\nSETUP_DIRECT\n");
    for (int i = 0; i < 2; ++i) {
        const QStringList fields = readLine().split(QLatin1Char('\t'));
        ASSERT_EQ(fields.size(), 6);
        EXPECT_EQ(fields[0], QStringLiteral("STARTED"));
        // Its value depends on the machine, so the test asks only that it is not empty.
        EXPECT_FALSE(fields[1].isEmpty());
        EXPECT_EQ(fields[2], QStringLiteral("5901"));
        EXPECT_EQ(fields[3], beacon.hostname());
        EXPECT_EQ(fields[4], QStringLiteral("1"));
        EXPECT_EQ(fields[5], beacon.kind());
    }
    // Three requests, two starts: the last one must not start a running server again.
    EXPECT_EQ(server.calls, QStringList({QStringLiteral("start"), QStringLiteral("start")}));
}

TEST_F(TrayIpcTest, NothingAfterStopIsHandled)
{
    // Sent in one write, so the lines after STOP can already be in the buffer when it is handled.
    write("BACKLIGHT 5\nSTOP\nBACKLIGHT 6\nSETUP_CAP\n");
    ASSERT_TRUE(waitFor([&] { return shutdowns == 1; }));
    // Gives a wrongly handled line time to show itself, as a backlight call or as an answer to
    // SETUP_CAP.
    runEventsFor(300);
    EXPECT_EQ(server.calls, QStringList{QStringLiteral("backlight 5")});
    EXPECT_FALSE(tray->canReadLine());
}

TEST_F(TrayIpcTest, OverlongLinesAreDroppedWhole)
{
    const QByteArray huge(TrayIpc::maxLineBytes + 10, 'A');
    // The first part goes alone, with no newline, so the reader meets the long line in pieces and
    // has to remember that it is skipping.
    write("BACKLIGHT 1\n" + huge.left(40000));
    runEventsFor(200);
    // "BACKLIGHT 99" is the tail of the overlong line, so it must go with it and not run as a
    // command; the line after the next newline counts again. The second long line then arrives in
    // one piece.
    write(huge.mid(40000) + "BACKLIGHT 99\nBACKLIGHT 2\n" + huge + "\nBACKLIGHT 3\n");
    roundTrip(QByteArray());
    EXPECT_EQ(server.calls, QStringList({QStringLiteral("backlight 1"), QStringLiteral("backlight 2"),
                                         QStringLiteral("backlight 3")}));
}

TEST_F(TrayIpcTest, RequestsArrivingDuringAnApplyFollowItInOrder)
{
    // The second apply calls the hook too; without this guard it would send the pair again each
    // time.
    bool sent = false;
    server.duringApply = [&](const DisplayIntent &) {
        if (sent)
            return;
        sent = true;
        write("DISPLAY 0 1584 1184 0 1 150 2\nBACKLIGHT 7\n");
        // Runs the event loop inside the apply, so the new lines reach the server's end before the
        // call has returned. They have to wait, or "apply 2" would stand before "applied 1".
        runEventsFor(300);
    };
    roundTrip("DISPLAY 1 1584 1184 0 1 150 1\n");
    ASSERT_EQ(server.calls.size(), 5);
    EXPECT_TRUE(server.calls[0].startsWith(QLatin1String("apply 1 ")));
    EXPECT_EQ(server.calls[1], QStringLiteral("applied 1"));
    EXPECT_TRUE(server.calls[2].startsWith(QLatin1String("apply 2 ")));
    EXPECT_EQ(server.calls[3], QStringLiteral("applied 2"));
    EXPECT_EQ(server.calls[4], QStringLiteral("backlight 7"));
}

TEST_F(TrayIpcTest, EchoesSentLinesButNotDebugBeams)
{
    testing::internal::CaptureStdout();
    ipc.sendClientConnected();
    ipc.sendClientDebugBeam(QStringLiteral("caf\u00e9"));
    // Without a socket a normal line is dropped with a message, and a debug report without one.
    TrayIpc alone(nullptr);
    alone.send(QStringLiteral("CLIENT_WARMTH 3"));
    alone.sendClientDebugBeam(QStringLiteral("x"));
    const std::string out = testing::internal::GetCapturedStdout();
    // Compared as a whole, which also proves that neither report left a trace in the output.
    EXPECT_EQ(out, "[host] IPC send: CLIENT_CONNECTED 2\n[host] IPC not connected, dropping: CLIENT_WARMTH 3\n");
    EXPECT_EQ(readLine(), QStringLiteral("CLIENT_CONNECTED 2"));
    EXPECT_EQ(readLine(), QStringLiteral("CLIENT_DEBUG_BEAM Y2Fmw6k="));
}

// A report line longer than the unread limit reaches a tray that reads, and costs it nothing; while
// it waits, the tray's other lines still go and a second report is dropped with a line.
TEST_F(TrayIpcTest, ALongLineDoesNotCostATrayThatReadsItsConnection)
{
    const QString report(int(kMostDebugReportBytes), QLatin1Char('r'));
    const QString line = QStringLiteral("CLIENT_DEBUG_BEAM ") + QString::fromLatin1(report.toUtf8().toBase64());
    // Guards the setup: base64 turns 3 bytes into 4, and the test means something only while that
    // line is over the unread limit yet within the longest line allowed.
    ASSERT_GT(line.size(), TrayIpc::maxUnreadBytes);
    ASSERT_LE(line.size(), kMostDebugReportLineBytes);
    // The tray's end holds at most 64 KiB, so the rest of the line has to wait on the server's
    // side.
    tray->setReadBufferSize(64 * 1024);
    testing::internal::CaptureStderr();
    ipc.sendClientDebugBeam(report);
    // Dropped, because the first report is still waiting; the count line after it must go all the
    // same.
    ipc.sendClientDebugBeam(QStringLiteral("second"));
    ipc.sendClientConnected();
    runEventsFor(300);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(" bytes unread, client debug report dropped\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("dropping its connection"), std::string::npos) << err;
    // Taking what the tray holds makes room for the rest.
    const QByteArray expected = (line + QStringLiteral("\nCLIENT_CONNECTED 2\n")).toLatin1();
    QByteArray got;
    waitFor([&] {
        got += tray->readAll();
        return got.size() >= expected.size();
    });
    // Compared as a bool, so a failure prints two sizes and not megabytes of text.
    EXPECT_TRUE(got == expected) << got.size() << " bytes of " << expected.size();
    EXPECT_EQ(serverSide.state(), QLocalSocket::ConnectedState);
}

// A tray that takes nothing of the server's own lines waiting beyond the limit for the stall time is
// dropped.
TEST_F(TrayIpcTest, ATrayThatStopsReadingIsDroppedAfterTheStall)
{
    tray->setReadBufferSize(4096);
    const QString line(TrayIpc::maxLineBytes - 1, QLatin1Char('s'));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Goes 1 MiB past the limit, so that enough is left waiting after the socket and the tray's
    // small buffer have taken their share.
    for (qint64 sent = 0; sent <= TrayIpc::maxUnreadBytes + (1 << 20); sent += line.size())
        ipc.send(line);
    runEventsFor(300);
    // The clock has not been moved, so by its time no stall has begun to run out, whatever the
    // real 300 ms did.
    EXPECT_EQ(serverSide.state(), QLocalSocket::ConnectedState) << "within the stall time";
    // What the tray still takes in its last moments restarts the wait: the clock moves on until it is over.
    EXPECT_TRUE(waitFor([&] {
        // A quarter of the stall time per look, so it takes about four looks in a row without
        // progress to end the connection.
        ManualClock::advance(std::chrono::milliseconds(TrayIpc::maxStallMs / 4));
        return serverSide.state() != QLocalSocket::ConnectedState;
    }));
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[host] tray has left "), std::string::npos) << err;
    EXPECT_NE(err.find(" bytes unread, dropping its connection\n"), std::string::npos) << err;
}

namespace {

// How much a tray that has fallen behind takes at each look: nothing, or a byte now and then.
class TrayBehindTest : public TrayIpcTest, public testing::WithParamInterface<int> {};

size_t occurrences(const std::string &text, const std::string &part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

} // namespace

// Clients' lines never cost the server its tray: a tray that stops reading, or reads a byte now and
// then, while a client sends three reports of 3 MiB keeps its connection well past the stall time.
// A report that finds too much of the clients' lines waiting is dropped with one line; the server's
// own line after them still goes, and the reports that went arrive whole.
TEST_P(TrayBehindTest, ClientsLinesDoNotDecideWhetherTheServerKeepsItsTray)
{
    tray->setReadBufferSize(4096);
    // 3 MiB is 3145728 bytes, which base64 turns into exactly 4194304 characters without padding.
    const QString report(3 << 20, QLatin1Char('r'));
    const QByteArray reportLine = "CLIENT_DEBUG_BEAM " + report.toUtf8().toBase64() + "\n";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (int n = 0; n < 3; ++n)
        ipc.sendClientDebugBeam(report);
    ipc.sendClientConnected();
    QByteArray got;
    // Eight looks of half the stall time make four times the stall time in all.
    for (int look = 0; look < 8; ++look) {
        ManualClock::advance(std::chrono::milliseconds(TrayIpc::maxStallMs / 2));
        QCoreApplication::processEvents();
        // With 0 the tray takes nothing at all; with 1 it takes a single byte per look.
        got += tray->read(GetParam());
        ipc.dropIfNotReading();
    }
    QCoreApplication::processEvents();
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(serverSide.state(), QLocalSocket::ConnectedState) << err;
    EXPECT_EQ(err.find("dropping its connection"), std::string::npos) << err;
    const size_t dropped = occurrences(err, " bytes unread, client debug report dropped\n");
    // How many are dropped depends on how much the buffers in between take, so the exact number is
    // read from the messages and used below.
    EXPECT_GE(dropped, 1u) << err;
    // Just the tray that takes nothing is sure to be reported as stalled, and repeated looks must
    // not repeat the message.
    if (GetParam() == 0) {
        EXPECT_EQ(occurrences(err, "[host] tray is behind: its connection has taken none of the "), 1u) << "the stall is told once: " << err;
    }

    const QByteArray end = "CLIENT_CONNECTED 2\n";
    // 0 lifts the limit on the buffer, so the tray can now take all that waits.
    tray->setReadBufferSize(0);
    EXPECT_TRUE(waitFor([&] {
        got += tray->readAll();
        return got.endsWith(end);
    }));
    // With one report dropped, two lines of 4194323 bytes and the 19 bytes of the count line must
    // arrive, 8388665 in all. A report cut short would change the sum.
    EXPECT_EQ(size_t(got.size()), (3 - dropped) * size_t(reportLine.size()) + size_t(end.size()));
    EXPECT_TRUE(got.startsWith(reportLine)) << "a report arrives whole";
    EXPECT_EQ(got.count("CLIENT_DEBUG_BEAM "), qsizetype(3 - dropped));
}

// The values are the bytes the tray reads at each look.
INSTANTIATE_TEST_SUITE_P(TakenEachLook, TrayBehindTest, testing::Values(0, 1));

// A client that connects and leaves as fast as it can while the tray reads nothing, far more often
// than the server's own lines may wait: the server keeps its tray past the stall time, and once the
// tray reads again it takes a few count lines, not every one, the last of them the count as it stands.
TEST_F(TrayIpcTest, AChurningClientNeverCostsTheTrayAndItsLastCountIsRight)
{
    tray->setReadBufferSize(4096);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const QByteArray pair = "CLIENT_CONNECTED 1\nCLIENT_DISCONNECTED 0\n";
    // A pair is 41 bytes long, so this many pairs would come to about twice what the server's own
    // lines may hold.
    const qint64 churns = 2 * TrayIpc::maxServerBytes / pair.size();
    for (qint64 n = 0; n < churns; ++n) {
        // Set before the call, since the line carries the session count of that moment.
        server.sessions = 1;
        ipc.sendClientConnected();
        server.sessions = 0;
        ipc.sendClientDisconnected();
    }
    // Marks a place in the stream: after this line just the newest count may follow.
    ipc.sendDisplayState();
    server.sessions = 1;
    ipc.sendClientConnected();
    for (int look = 0; look < 4; ++look) {
        // Each look moves the clock by a whole stall time, four in all.
        ManualClock::advance(std::chrono::milliseconds(TrayIpc::maxStallMs));
        ipc.dropIfNotReading();
        QCoreApplication::processEvents();
    }
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(serverSide.state(), QLocalSocket::ConnectedState) << err;
    EXPECT_EQ(err.find("dropping its connection"), std::string::npos) << err;

    // After the server's own line, only the count as it stands.
    tray->setReadBufferSize(0);
    QByteArray got;
    // Returns what follows the DISPLAY_STATE line, or nothing while that line is still incomplete.
    const auto afterState = [&] {
        const qsizetype at = got.indexOf("DISPLAY_STATE ");
        const qsizetype end = at < 0 ? -1 : got.indexOf('\n', at);
        return end < 0 ? QByteArray() : got.mid(end + 1);
    };
    EXPECT_TRUE(waitFor([&] {
        got += tray->readAll();
        // An exact match, so an older count line left between the state and the last count would
        // fail.
        return afterState() == "CLIENT_CONNECTED 1\n";
    }, 30000)) << afterState().left(200).toStdString();
    // Without replacement there would be two lines per churn; fewer than a tenth of the churns may
    // arrive.
    EXPECT_LT(got.count("CLIENT_"), churns / 10) << "count lines waiting for the tray replace each other";
}
