// The display trace store: what it reads of its four kinds of line, its bounds and navigation, the
// lines it shows, and its copy and export. Times are shown in local time; the program runs in UTC.
#include "tray/diagnostics/DebugStore.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdlib>
#include <ctime>

namespace {

// One widget application per program, in UTC, in a home of its own with a Downloads folder.
QString home()
{
    // The static's initialiser runs once, on the first call, and later calls just return the path.
    // The environment has to be complete before the application object is made, because Qt reads
    // the platform name at that point.
    static QTemporaryDir *folder = [] {
        setenv("TZ", "UTC", 1);
        // tzset() makes the C library take up the new zone, so that local times in the tests equal
        // UTC.
        tzset();
        auto *dir = new QTemporaryDir;
        QDir(dir->path()).mkpath(QStringLiteral("Downloads"));
        qputenv("HOME", dir->path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (dir->path() + QStringLiteral("/config")).toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication keeps a reference to argc and uses argv for as long as it lives, so these
        // are static and not locals of the lambda.
        static int argc = 1;
        static char name[] = "Vymora";
        static char *argv[] = {name, nullptr};
        // The application is not deleted, so the tests share it and it is not torn down among the
        // statics at exit.
        new QApplication(argc, argv);
        QCoreApplication::setApplicationVersion(QStringLiteral("26.8.14"));
        return dir;
    }();
    return folder->path();
}

// The fixture counts the store's two signals, so tests can check that a call signals once or not
// at all. The store is a member and so is built before SetUp() calls home(). In the first test to
// run, that is before the application exists.
class Store : public ::testing::Test {
protected:
    void SetUp() override
    {
        home();
        QObject::connect(&store, &DebugStore::changed, [this] { ++changes; });
        QObject::connect(&store, &DebugStore::traceChanged, [this] { ++traceChanges; });
    }

    DebugStore store;
    int changes = 0;
    int traceChanges = 0;
};

// A screen record with the 14 values every record has, and the optional ones after them.
QString screen(uint32_t id, const QString &rest = QString(), const QString &optional = QString())
{
    // Together with the id these are 14 values. The comma at the end counts: it makes the last
    // one, foundBy, an empty value, which is shown as "found ?()".
    const QString base = rest.isEmpty() ? QStringLiteral("0,1920,1080,1280,720,1.5,0,0,0,0,0,0,") : rest;
    QString record = QString::number(id) + QLatin1Char(',') + base;
    if (!optional.isEmpty())
        record += QLatin1Char(',') + optional;
    return record;
}

QString event(const QString &sourceFn, qint64 time, const QStringList &screens, uint32_t capturedId = 0)
{
    // The fields are source, time, number of screens and captured id, followed by the records.
    // With no screens the line simply ends after the last bar.
    return QStringLiteral("DEBUG_EVENT:%1|%2|%3|%4|").arg(sourceFn).arg(time).arg(screens.size()).arg(capturedId)
        + screens.join(QLatin1Char('|'));
}

QStringList linesOf(const QVariantList &all, int index)
{
    // An index past the end gives an empty list, so a missing screen shows up as a failed
    // comparison and not as a crash.
    return all.value(index).toStringList();
}

} // namespace

TEST_F(Store, TraceLinesAreFormattedAndBounded)
{
    // 3723004 ms is 3600000 + 120000 + 3000 + 4, thus 1:02:03.004. The line is split into five
    // fields at most, so a further bar stays part of the last one.
    store.recordDisplayTrace(QStringLiteral("DISPLAY_TRACE:3723004|17|server|applied|mode=1x1|extra"));
    EXPECT_EQ(store.displayTraceLines(),
              QStringList{QStringLiteral("1:02:03.004  #17  server/applied  mode=1x1|extra")});
    EXPECT_EQ(traceChanges, 1);
    EXPECT_EQ(changes, 0) << "a trace line leaves the event's view alone";
    // The lines are, in turn, one field short, in the wrong case, preceded by a space, and empty
    // after the prefix.
    for (const char *ignored : {"DISPLAY_TRACE:1|2|server|applied", "display_trace:1|2|server|applied|x",
                                " DISPLAY_TRACE:1|2|server|applied|x", "DISPLAY_TRACE:"}) {
        store.recordDisplayTrace(QString::fromLatin1(ignored));
        EXPECT_EQ(traceChanges, 1) << ignored;
    }
    EXPECT_EQ(store.displayTraceLines().size(), 1);
    // A time that is no number is read as 0 and the line is kept. An empty last field is accepted
    // too, unlike a missing one.
    store.recordDisplayTrace(QStringLiteral("DISPLAY_TRACE:x|1|tray|desired|"));
    EXPECT_EQ(store.displayTraceLines().last(), QStringLiteral("0:00:00.000  #1  tray/desired  "));
}

TEST_F(Store, TheNewest500TraceLinesAreKeptAndThe18NewestShown)
{
    auto line = [](int i) { return QStringLiteral("DISPLAY_TRACE:0|%1|server|s|d").arg(i); };
    for (int i = 1; i <= 18; ++i)
        store.recordDisplayTrace(line(i));
    EXPECT_EQ(store.displayTraceLines().size(), 18);
    // The two spaces after the number keep "#1" from matching "#10" to "#18".
    EXPECT_TRUE(store.displayTraceLines().first().contains(QStringLiteral("#1  ")));
    store.recordDisplayTrace(line(19));
    EXPECT_EQ(store.displayTraceLines().size(), 18);
    EXPECT_TRUE(store.displayTraceLines().first().contains(QStringLiteral("#2  ")));
    for (int i = 20; i <= 501; ++i)
        store.recordDisplayTrace(line(i));
    EXPECT_TRUE(store.displayTraceLines().last().contains(QStringLiteral("#501  ")));
    const QStringList exported = store.exportLines();
    // That is one heading, the 500 lines kept, a blank line with the rule below it, and the two
    // closing lines.
    EXPECT_EQ(exported.size(), 1 + 500 + 2 + 2);
    EXPECT_TRUE(exported[1].contains(QStringLiteral("#2  "))) << "the first line is gone";
    EXPECT_TRUE(exported[500].contains(QStringLiteral("#501  ")));
}

TEST_F(Store, EventsKeepOnlyWholeScreensSortedUnsigned)
{
    // The first line stops after three fields where four are needed, and the second has no colon
    // after the prefix. Neither becomes an event nor signals.
    store.recordFromLine(QStringLiteral("DEBUG_EVENT:fn|1|0"));
    store.recordFromLine(QStringLiteral("DEBUG_EVENT fn|1|0|0"));
    EXPECT_EQ(store.eventCount(), 0);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(store.eventIndex(), -1);
    EXPECT_EQ(store.timestamp(), QStringLiteral("--:--:--"));
    EXPECT_EQ(store.sourceFn(), QStringLiteral("--"));
    EXPECT_TRUE(store.allScreenLines().isEmpty());

    const QString thirteen = QStringLiteral("1,2,3,4,5,6,1.0,0,0,0,0,0,0");
    // Two screens are announced, but the first record has 13 values, one short, and is dropped.
    // The event itself is kept with the other screen.
    store.recordFromLine(QStringLiteral("DEBUG_EVENT:apply|3723004|2|0|") + thirteen + QLatin1Char('|') + screen(5));
    EXPECT_EQ(store.eventCount(), 1);
    EXPECT_EQ(store.eventIndex(), 0);
    EXPECT_EQ(store.screenCount(), 1);
    EXPECT_EQ(store.screenIDs(), QVariantList{QVariant(5u)});
    EXPECT_EQ(store.timestamp(), QStringLiteral("1:02:03.004"));
    EXPECT_EQ(store.sourceFn(), QStringLiteral("apply"));

    // 4000000000 does not fit a signed 32-bit number. Read as one it would be -294967296 and sort
    // first instead of last.
    store.recordFromLine(event(QStringLiteral("sorted"), 0, {screen(7), screen(3), screen(4000000000u)}));
    EXPECT_EQ(store.screenIDs(), QVariantList({QVariant(3u), QVariant(7u), QVariant(4000000000u)}));
    EXPECT_EQ(linesOf(store.allScreenLines(), 2).first(), QStringLiteral("id #4000000000 <0>"));

    // Fewer records than announced, none, or a negative count: the event is still recorded.
    store.recordFromLine(QStringLiteral("DEBUG_EVENT:short|0|3|0|") + screen(1));
    EXPECT_EQ(store.screenCount(), 1);
    // The announced number also caps what is read: with 0 announced, the record that follows is
    // ignored.
    store.recordFromLine(QStringLiteral("DEBUG_EVENT:none|0|0|0|") + screen(1));
    EXPECT_EQ(store.screenCount(), 0);
    store.recordFromLine(QStringLiteral("DEBUG_EVENT:negative|0|-1|0"));
    EXPECT_EQ(store.eventCount(), 5);
    EXPECT_EQ(changes, 5);
}

TEST_F(Store, LatestModeFollowsTheNewestUntilTheUserStepsBack)
{
    for (int i = 0; i < 3; ++i)
        store.recordFromLine(event(QStringLiteral("e%1").arg(i), 0, {}));
    EXPECT_TRUE(store.latestMode());
    EXPECT_EQ(store.eventIndex(), 2);
    // At the newest event there is nowhere to go, and the store goes on following.
    store.stepFwd();
    EXPECT_EQ(store.eventIndex(), 2);
    const int before = changes;
    store.stepBack();
    EXPECT_FALSE(store.latestMode());
    EXPECT_EQ(store.sourceFn(), QStringLiteral("e1"));
    // The list grows to four, but the index stays at 1 because stepping back ended latest mode.
    store.recordFromLine(event(QStringLiteral("e3"), 0, {}));
    EXPECT_EQ(store.sourceFn(), QStringLiteral("e1")) << "a new event does not take over";
    // This reaches index 2 of 3, not yet the newest, so latest mode stays off until the next step.
    store.stepFwd();
    EXPECT_FALSE(store.latestMode());
    store.stepFwd();
    EXPECT_TRUE(store.latestMode()) << "stepping onto the newest follows again";
    EXPECT_EQ(store.sourceFn(), QStringLiteral("e3"));
    store.stepBack();
    store.stepBack();
    store.stepBack();
    store.stepBack();
    EXPECT_EQ(store.eventIndex(), 0);
    const int atStart = changes;
    store.stepBack();
    EXPECT_EQ(changes, atStart) << "nothing before the oldest";
    store.goLatest();
    EXPECT_TRUE(store.latestMode());
    EXPECT_EQ(store.eventIndex(), 3);
    // The eight signals are one step back, the new event, two steps forward, the three steps back
    // that moved, and goLatest(). The two steps tried at the oldest event add none.
    EXPECT_EQ(changes, before + 8);
}

TEST_F(Store, TheCapKeepsTheCurrentEventCurrent)
{
    for (int i = 0; i < DebugStore::MaxDebugEvents; ++i)
        store.recordFromLine(event(QStringLiteral("e%1").arg(i), 0, {}));
    // The loop ends only if stepBack() moves by one event at a time and does not stick.
    while (store.eventIndex() > 5)
        store.stepBack();
    store.recordFromLine(event(QStringLiteral("e500"), 0, {}));
    EXPECT_EQ(store.eventCount(), 500);
    // The store is full with e0 to e499, so e500 pushes out e0 and the others move down a place.
    // The index follows from 5 to 4 and still means e5.
    EXPECT_EQ(store.eventIndex(), 4);
    EXPECT_EQ(store.sourceFn(), QStringLiteral("e5"));
    while (store.eventIndex() > 0)
        store.stepBack();
    // Here the current event e1 is itself the one dropped. The index can't go below 0, so the view
    // passes to e2.
    store.recordFromLine(event(QStringLiteral("e501"), 0, {}));
    EXPECT_EQ(store.eventIndex(), 0);
    EXPECT_EQ(store.sourceFn(), QStringLiteral("e2")) << "the next-oldest after the dropped one";
    store.goLatest();
    store.recordFromLine(event(QStringLiteral("e502"), 0, {}));
    // In latest mode the index stays at 499 while the event behind it changes.
    EXPECT_EQ(store.eventIndex(), 499);
    EXPECT_EQ(store.sourceFn(), QStringLiteral("e502"));
}

TEST_F(Store, ScreenLines)
{
    // id, altId, w, h, wPt, hPt, scale, internal, main, flag1, hidpi, mirroring, mirrorOf, foundBy,
    // kind, reserved, flag2, hz, x, y, identity
    const QStringList screens{
        QStringLiteral("4,9,2560,1600,1280,800,2,1,1,0,1,0,0,byPanel,0,0,0,120,-1280,10,DELL-1"),
        QStringLiteral("6,0,1920,1080,1920,1080,0,0,0,0,0,1,0,,0,0,0,59.94"),
        QStringLiteral("8,1,800,600,800,600,1.24,0,0,0,0,1,4,x"),
    };
    store.recordFromLine(event(QStringLiteral("fn"), 0, screens, 4));
    const QVariantList all = store.allScreenLines();
    ASSERT_EQ(all.size(), 3);
    // The captured id 4 in the event's header, not a value of the record, puts [cap] on this
    // screen.
    EXPECT_EQ(linesOf(all, 0),
              QStringList({"id #4 <9> [cap] int main", "found byPanel()", "w 2560 (1280 pt)", "h 1600 (800 pt)",
                           "hidpi 2.0", "hz 120.00 at -1280,10", "identity DELL-1"}));
    // A scale of 0 counts as unknown. Mirroring is on but names screen 0, which reads as "self".
    // The record ends after the rate, so the position falls back to 0,0.
    EXPECT_EQ(linesOf(all, 1),
              QStringList({"id #6 <0>", "found ?()", "w 1920 (1920 pt)", "h 1080 (1080 pt)", "hidpi ???",
                           "hz 59.94 at 0,0", "mirrorof self"}));
    // This record has the 14 required values and no more, so its rate is unknown. The scale 1.24
    // is shown with one decimal.
    EXPECT_EQ(linesOf(all, 2),
              QStringList({"id #8 <1>", "found x()", "w 800 (800 pt)", "h 600 (600 pt)", "hidpi 1.2", "hz ??? at 0,0",
                           "mirrorof 4"}));
    EXPECT_TRUE(store.curVScreenLines().isEmpty()) << "no screen of the virtual kind";
}

TEST_F(Store, VirtualScreenLines)
{
    const QStringList screens{
        QStringLiteral("9,0,1,1,1,1,1,0,0,0,0,1,5,a"),
        QStringLiteral("5,3,1584,1184,792,592,2,0,0,0,1,0,5,idd,505"),
        QStringLiteral("2,0,1,1,1,1,1,0,0,0,0,1,5,a"),
        QStringLiteral("7,0,1,1,1,1,1,0,0,0,0,1,5,a,505"),
    };
    store.recordFromLine(event(QStringLiteral("fn"), 0, screens, 5));
    // Kind 505 marks a virtual screen. Screens 5 and 7 both have it, and the lines are those of 5.
    // The screens mirroring it are listed by id, not in the order they came. Screen 5 names itself
    // as its source but has mirroring off, so it is not among them.
    EXPECT_EQ(store.curVScreenLines(),
              QStringList({"id #5 <3>", "mirroring no", "mirroringto 2, 7, 9", "w 1584 (792 pt)", "h 1184 (592 pt)",
                           "hidpi yes"}));
    store.recordFromLine(event(QStringLiteral("fn"), 0,
                               {QStringLiteral("9,0,1,1,1,1,1,0,0,0,0,1,5,a"),
                                QStringLiteral("5,3,1584,1184,792,592,2,0,0,0,0,1,2,idd,505"),
                                QStringLiteral("2,0,1,1,1,1,1,0,0,0,0,1,5,a")}));
    // The hidpi line here follows the record's flag, which is 0, although the scale is 2. The
    // lines for all screens show the scale instead.
    EXPECT_EQ(store.curVScreenLines(),
              QStringList({"id #5 <3>", "mirroring yes", "mirrorof 2", "mirroringto 2, 9", "w 1584 (792 pt)",
                           "h 1184 (592 pt)", "hidpi no"}));
}

TEST_F(Store, CaptureLines)
{
    // The fields are time, display, target, stream, scale and frames. With display and target both
    // 0 the block stays empty, though the update still signals.
    store.updateCaptureInfo(QStringLiteral("now|0|0|wgc|1.5|40"));
    EXPECT_TRUE(store.captureLines().isEmpty()) << "no display and no target yet";
    EXPECT_EQ(changes, 1);
    store.updateCaptureInfo(QStringLiteral("now|2|3|wgc|1.5"));
    EXPECT_EQ(changes, 1) << "five fields change nothing";
    store.updateCaptureSurface(QStringLiteral("1584*1184|frame=9"));
    EXPECT_EQ(changes, 2) << "a surface without its 'x' still signals";
    // A target alone is enough to show the block, even with display 0.
    store.updateCaptureInfo(QStringLiteral("12:00|0|3|dup|1.24|40"));
    EXPECT_EQ(store.captureLines(),
              QStringList({"display #0", "target #3", "stream dup", "scale 1.2", "frames 40", "last 12:00"}));
    store.updateCaptureSurface(QStringLiteral("1584x1184|frame=41|display=7|other=1|frame=42"));
    // The fields after the size are read by key: the display is replaced, the unknown key is
    // passed over, and of the two frame values the later one, 42, stands. Target, stream, scale
    // and time remain from the last info line.
    EXPECT_EQ(store.captureLines(),
              QStringList({"display #7", "target #3", "stream dup", "scale 1.2", "surface 1584x1184", "frames 42",
                           "last 12:00"}));
    // A size of 0x0 takes the surface line away again.
    store.updateCaptureSurface(QStringLiteral("0x0"));
    EXPECT_FALSE(store.captureLines().join(QLatin1Char('\n')).contains(QStringLiteral("surface")));
}

TEST_F(Store, RequestingACaptureOnlySignals)
{
    QList<uint> requests;
    QObject::connect(&store, &DebugStore::captureRequested, [&requests](uint id) { requests << id; });
    // The id is passed on as an unsigned number, and the store leaves the capture itself to
    // whoever listens.
    store.requestCapture(4000000000u);
    EXPECT_EQ(requests, QList<uint>{4000000000u});
    EXPECT_EQ(changes, 0);
}

TEST_F(Store, TheExportOfOneTraceLineAndNoEvent)
{
    store.recordDisplayTrace(QStringLiteral("DISPLAY_TRACE:0|1|tray|desired|origin=menu"));
    const QStringList lines = store.exportLines();
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[0], QStringLiteral("DISPLAY TRANSITIONS"));
    EXPECT_EQ(lines[1], QStringLiteral("0:00:00.000  #1  tray/desired  origin=menu"));
    EXPECT_EQ(lines[2], QString());
    EXPECT_EQ(lines[3], QString(40, QLatin1Char('=')));
    // The closing time is that of the export, so only its form can be checked.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^RESULT \\d{1,2}:\\d\\d:\\d\\d\\.\\d{3}$")).match(lines[4]).hasMatch())
        << lines[4].toStdString();
    EXPECT_EQ(lines[5], QStringLiteral("SERVER v26.8.14"));
}

TEST_F(Store, TheExportOfEventsWithTheirBlocks)
{
    // The capture state belongs to the store and not to an event, so the same block is exported
    // under both events.
    store.updateCaptureInfo(QStringLiteral("now|2|0|wgc|1|40"));
    // The kind 505 gives this event a "virtual" block. The second event has no such screen, and
    // its block is left out together with the heading.
    store.recordFromLine(
        event(QStringLiteral("first"), 1000, {QStringLiteral("3,0,10,20,5,10,2,0,0,0,1,0,0,p,505")}, 3));
    store.recordFromLine(event(QStringLiteral("second"), 2000, {screen(1)}));
    // clang-format off
    const QStringList expected{
        "EVENT 1/2", "0:00:01.000", "first", "screens",
        "  id #3 <0> [cap]", "  found p()", "  w 10 (5 pt)", "  h 20 (10 pt)", "  hidpi 2.0", "  hz ??? at 0,0", "",
        "virtual", "  id #3 <0>", "  mirroring no", "  w 10 (5 pt)", "  h 20 (10 pt)", "  hidpi yes", "",
        "capture", "  display #2", "  target #0", "  stream wgc", "  scale 1.0", "  frames 40", "  last now",
        "", "", QString(40, QLatin1Char('=')),
        "EVENT 2/2", "0:00:02.000", "second", "screens",
        "  id #1 <0>", "  found ?()", "  w 1920 (1280 pt)", "  h 1080 (720 pt)", "  hidpi 1.5", "  hz ??? at 0,0", "",
        "capture", "  display #2", "  target #0", "  stream wgc", "  scale 1.0", "  frames 40", "  last now",
        "", "", QString(40, QLatin1Char('=')),
    };
    // clang-format on
    const QStringList lines = store.exportLines();
    // The last two lines are cut off because one holds the current time. No trace line was
    // recorded, so there is no heading for them at the top.
    EXPECT_EQ(lines.mid(0, lines.size() - 2), expected);
}

TEST_F(Store, CopyEventPutsTheCurrentEventOnTheClipboard)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("kept"));
    store.copyEvent();
    EXPECT_EQ(clipboard->text(), QStringLiteral("kept")) << "no event: the clipboard is left alone";
    store.recordFromLine(event(QStringLiteral("first"), 0, {}));
    store.recordFromLine(event(QStringLiteral("second"), 0, {}));
    // After the step back the copied event and the newest one differ, which shows that the current
    // one is taken.
    store.stepBack();
    store.copyEvent();
    EXPECT_EQ(clipboard->text(), QStringLiteral("EVENT 1/2\n0:00:00.000\nfirst\nscreens"));
}

namespace {

// Answers the next save dialog by accepting it; counts the dialogs it saw.
struct DialogAnswerer {
    int seen = 0;
    QString proposed;
    QTimer poll;

    DialogAnswerer()
    {
        // The save dialog blocks its caller in an event loop of its own. The timer fires inside
        // that loop, which lets the test answer a dialog it is itself waiting for.
        QObject::connect(&poll, &QTimer::timeout, [this] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            ++seen;
            // The proposed path has to be read while the dialog is still open.
            proposed = dialog->selectedFiles().value(0);
            // accept() is protected in QFileDialog but public in QDialog, hence the cast. The call
            // is virtual, so the file dialog's own version still runs.
            static_cast<QDialog *>(dialog)->accept();
        });
        poll.start(10);
    }
};

QStringList downloads()
{
    // The folder is shared by the whole program, so a file exported by another test would be
    // listed here too.
    return QDir(home() + QStringLiteral("/Downloads")).entryList(QDir::Files);
}

} // namespace

TEST_F(Store, ExportAllEventsSavesThroughTheDialogAndNothingWithoutData)
{
    // The answerer must exist before the export, since a dialog with nobody to accept it would
    // block the test.
    DialogAnswerer answerer;
    store.exportAllEvents();
    EXPECT_EQ(answerer.seen, 0);
    EXPECT_TRUE(downloads().isEmpty());

    // One trace line is enough to have something to export, even without an event.
    store.recordDisplayTrace(QStringLiteral("DISPLAY_TRACE:0|1|tray|desired|origin=menu"));
    store.exportAllEvents();
    EXPECT_EQ(answerer.seen, 1);
    const QStringList files = downloads();
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^HalvorneLink_\\d{8}_\\d{6}\\.txt$")).match(files[0]).hasMatch())
        << files[0].toStdString();
    // The dialog was accepted unchanged, so the proposed path must be the very file that was
    // written.
    EXPECT_EQ(answerer.proposed, home() + QStringLiteral("/Downloads/") + files[0]);
    QFile saved(home() + QStringLiteral("/Downloads/") + files[0]);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(saved.readAll());
    EXPECT_TRUE(text.startsWith(QStringLiteral("DISPLAY TRANSITIONS\n0:00:00.000  #1  tray/desired  origin=menu\n\n")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("\nSERVER v26.8.14"))) << "no newline after the last line";
}
