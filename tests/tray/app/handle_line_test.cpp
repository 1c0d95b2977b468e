/*
 * Feeds protocol lines straight into EngineHost::handleLine(), with no server process and no event
 * loop, and checks what comes out. A Recorder connected to the host turns each signal into one
 * text, so a table can pair a line with the exact text expected, or with none. The connections are
 * direct, so the texts are there as soon as handleLine() returns. Two further tests cover what
 * signals cannot show: the complaint on standard error and the lines that go to a DebugStore.
 */
#include "tray/app/EngineHost.h"
#include "tray/diagnostics/DebugStore.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

// Every signal of the host written as one text, so a table can say what a line gives.
struct Recorder {
    // In the order of emission; a signal sent twice appears twice and fails the comparison.
    QStringList seen;

    // The slots hold this object's address through add, so a Recorder must not be copied or moved
    // to another place while its host can still emit.
    explicit Recorder(EngineHost &host)
    {
        const auto add = [this](const QString &text) { seen << text; };
        QObject::connect(&host, &EngineHost::started,
                         [add](const QString &ip, int port, const QString &host, const QString &kind, bool supported) {
                             // Host and kind go in through one arg() call, so a percent sign in
                             // the host name cannot be taken for the place of the kind. Flags
                             // print as 1 or 0.
                             add(QStringLiteral("started %1 %2 %3 %4 %5").arg(ip).arg(port).arg(host, kind).arg(supported));
                         });
        QObject::connect(&host, &EngineHost::beaconIP, [add](const QString &ip) { add("beaconIP " + ip); });
        QObject::connect(&host, &EngineHost::beaconSupportedChanged,
                         [add](bool on) { add(QStringLiteral("beaconSupported %1").arg(on)); });
        QObject::connect(&host, &EngineHost::portConflict, [add](int port) { add(QStringLiteral("portConflict %1").arg(port)); });
        QObject::connect(&host, &EngineHost::clientCountChanged, [add](int n) { add(QStringLiteral("clients %1").arg(n)); });
        QObject::connect(&host, &EngineHost::clientBacklight, [add](int n) { add(QStringLiteral("backlight %1").arg(n)); });
        QObject::connect(&host, &EngineHost::clientWarmth, [add](int n) { add(QStringLiteral("warmth %1").arg(n)); });
        QObject::connect(&host, &EngineHost::clientOrientation,
                         [add](bool portrait) { add(QStringLiteral("portrait %1").arg(portrait)); });
        QObject::connect(&host, &EngineHost::clientDebugBeam, [add](const QString &text) { add("beam " + text); });
        QObject::connect(&host, &EngineHost::capNeeded, [add] { add(QStringLiteral("capNeeded")); });
        QObject::connect(&host, &EngineHost::capWaiting, [add] { add(QStringLiteral("capWaiting")); });
        QObject::connect(&host, &EngineHost::capGranted, [add] { add(QStringLiteral("capGranted")); });
        QObject::connect(&host, &EngineHost::networkDone, [add] { add(QStringLiteral("networkDone")); });
        QObject::connect(&host, &EngineHost::displayState,
                         [add](bool enabled, int w, int h, bool hidpi, bool mirror, int support, int scale, bool standin,
                               bool mirrorHeld, qulonglong id, bool settled) {
                             // The last two values have a string of their own, with numbering that
                             // starts again at %1. The id is unsigned 64-bit, so
                             // 18446744073709551615 prints in full.
                             add(QStringLiteral("display %1 %2x%3 %4 %5 %6 %7 %8 %9")
                                     .arg(enabled)
                                     .arg(w)
                                     .arg(h)
                                     .arg(hidpi)
                                     .arg(mirror)
                                     .arg(support)
                                     .arg(scale)
                                     .arg(standin)
                                     .arg(mirrorHeld) +
                                 QStringLiteral(" %1 %2").arg(id).arg(settled));
                         });
        QObject::connect(&host, &EngineHost::usbState, [add](int stage, int fault, bool remediable, const QString &message) {
            // The brackets make an empty message visible, as in "usb 3 0 0 []".
            add(QStringLiteral("usb %1 %2 %3 [%4]").arg(stage).arg(fault).arg(remediable).arg(message));
        });
    }
};

// A case can name one signal at most, so a line that gave two would fail.
struct LineCase {
    const char *line;
    const char *signal; // empty: none
};

TEST(HandleLine, EachLineGivesItsSignal)
{
    // STARTED is split at tabs and needs five fields; further ones are ignored. Numbers that
    // cannot be read become 0, and a flag of 2 counts as on. DISPLAY_STATE needs five fields and
    // fills the rest with -1 -1 0 0 0 1; a double space leaves an empty field, read as width 0. In
    // its long form the sixth field, 9, reaches no argument: support is the 0 after it and scale
    // the 150. USB_STATE likewise leaves 1 2 3 out, and its message is Base64, with "-" for none.
    const LineCase cases[] = {
        {"STARTED\t10.0.0.2\t5901\tdesk\t1\tlaptop", "started 10.0.0.2 5901 desk laptop 1"},
        {"STARTED\t10.0.0.2\t5901\tdesk\t0\tlaptop\textra", "started 10.0.0.2 5901 desk laptop 0"},
        {"STARTED\t10.0.0.2\t5901\tdesk\t1", ""},
        {"STARTED", ""},
        {"STARTED 10.0.0.2 5901 desk 1 laptop", ""},
        {"BEACON_IP 192.168.1.4", "beaconIP 192.168.1.4"},
        {"BEACON_SUPPORTED 0", "beaconSupported 0"},
        {"BEACON_SUPPORTED 2", "beaconSupported 1"},
        {"CLIENT_CONNECTED 2", "clients 2"},
        {"CLIENT_DISCONNECTED 2", "clients 2"},
        {"CLIENT_CONNECTED x", "clients 0"},
        {"CLIENT_BACKLIGHT 80", "backlight 80"},
        {"CLIENT_WARMTH 255", "warmth 255"},
        {"CLIENT_ORIENTATION 1", "portrait 1"},
        {"CLIENT_DEBUG_BEAM aGVsbG8g8J+YgA==", "beam hello \xf0\x9f\x98\x80"},
        {"CAP_NEEDED", "capNeeded"},
        {"CAP_NEEDED ", ""},
        {"CAP_WAITING", "capWaiting"},
        {"CAP_GRANTED", "capGranted"},
        {"NETWORK_DONE", "networkDone"},
        {"PORT_CONFLICT 5901", "portConflict 5901"},
        {"DISPLAY_STATE 1 1584 1184 0 1", "display 1 1584x1184 0 1 -1 -1 0 0 0 1"},
        {"DISPLAY_STATE 1 1584 1184 1 0 9 0 150 1 1 18446744073709551615 0 7 7",
         "display 1 1584x1184 1 0 0 150 1 1 18446744073709551615 0"},
        {"DISPLAY_STATE 1 1584 1184 0", ""},
        {"DISPLAY_STATE 1  1184 0 1", "display 1 0x1184 0 1 -1 -1 0 0 0 1"},
        {"USB_STATE 3 0 0 1 2 3 -", "usb 3 0 0 []"},
        {"USB_STATE 4 7 1 1 2 3 bm8gZGV2aWNl", "usb 4 7 1 [no device]"},
        {"USB_STATE 3 0 0 1 2 3", ""},
        {"STOP", ""},
        {"CLIENT_CONNECTED", ""},
        {"", ""},
    };
    for (const LineCase &c : cases) {
        // A new host for each line, so nothing remembered from an earlier case can change the
        // result.
        EngineHost host;
        Recorder recorder(host);
        host.handleLine(QString::fromUtf8(c.line));
        // No signal has to be an empty list: a list holding one empty text would not equal it.
        const QStringList expected = *c.signal ? QStringList{QString::fromUtf8(c.signal)} : QStringList();
        EXPECT_EQ(recorder.seen, expected) << c.line;
    }
}

TEST(HandleLine, AShortStartedLineIsReportedAndABareOneIgnored)
{
    EngineHost host;
    Recorder recorder(host);
    // The capture spans both calls, so the exact match below also shows that the bare STARTED
    // printed nothing.
    testing::internal::CaptureStderr();
    host.handleLine(QStringLiteral("STARTED\t10.0.0.2\t5901\tdesk\t1"));
    host.handleLine(QStringLiteral("STARTED"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[tray] malformed STARTED line: STARTED\t10.0.0.2\t5901\tdesk\t1\n");
    EXPECT_TRUE(recorder.seen.isEmpty());
}

TEST(HandleLine, StoreLinesGoToTheStoreWhole)
{
    EngineHost host;
    DebugStore store;
    // Sent before a store is set, this line is dropped and not kept for later: the store holds one
    // trace line at the end, the one numbered 2.
    host.handleLine(QStringLiteral("DISPLAY_TRACE:0|1|server|lost|x"));
    host.setDebugStore(&store);
    host.handleLine(QStringLiteral("DISPLAY_TRACE:0|2|server|applied|ok"));
    host.handleLine(QStringLiteral("DEBUG_EVENT:fn|0|0|0"));
    host.handleLine(QStringLiteral("CAPTURE_INFO:now|2|3|wgc|1.5|40"));
    ASSERT_EQ(store.displayTraceLines().size(), 1);
    EXPECT_TRUE(store.displayTraceLines()[0].endsWith(QStringLiteral("  #2  server/applied  ok")));
    EXPECT_EQ(store.eventCount(), 1);
    // The first field of DEBUG_EVENT:fn|0|0|0 becomes the store's source.
    EXPECT_EQ(store.sourceFn(), QStringLiteral("fn"));
    // CAPTURE_INFO passed in this way leaves the capture lines empty.
    EXPECT_TRUE(store.captureLines().isEmpty());
}

} // namespace
