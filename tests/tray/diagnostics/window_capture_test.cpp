// The captures of a step: colour statistics and their report, the crop of the screen picture to where
// the shell shows a window, hidden and missing windows, the shot files and the other visible windows.
#include "tray/diagnostics/UiProbe.h"
#include "tray/diagnostics/WindowCapture.h"

#include "tests/tray/diagnostics/support/CaptureTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QTemporaryDir>

#include <memory>

namespace {

class WindowCaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        startCaptureTestProcess();
        UiProbe::setRectSource({});
        mark = int(logRecords().size());
        ASSERT_TRUE(folder.isValid());
    }
    void TearDown() override { UiProbe::setRectSource({}); }
    QStringList newRecords(const QString &text) const { return recordsContaining(text, mark); }
    // The one new record that contains text, from that text on; empty unless there is exactly one.
    QString onlyRecord(const QString &text) const
    {
        const QStringList found = newRecords(text);
        return found.size() == 1 ? found[0].mid(found[0].indexOf(text)) : QString();
    }
    QString shot(const QString &file) const { return folder.filePath(file); }

    QTemporaryDir folder;
    int mark = 0;
};

// count pixels of first, the rest of second, in an image width wide.
QImage twoColours(int width, int height, QRgb first, int count, QRgb second)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(second);
    for (int i = 0; i < count; ++i)
        image.setPixel(i % width, i / width, first);
    return image;
}

struct StatsCase {
    const char *what;
    QImage image;
    int total;
    const char *report; // what the "window" line says after the label
};

TEST_F(WindowCaptureTest, StatisticsAndTheirReport)
{
    QImage big(1024, 256, QImage::Format_ARGB32);
    big.fill(qRgb(0xff, 0xff, 0xff));
    const StatsCase cases[] = {
        {"one colour", twoColours(10, 10, qRgb(0x20, 0x40, 0x80), 100, 0), 100,
         "window 10x10 meanLuma=61.8 colours=#204080:100.0% FLAT (one colour dominates: nothing was drawn on top)"},
        {"exactly 80 %", twoColours(10, 10, qRgb(0xff, 0xff, 0xff), 80, qRgb(0xe0, 0xe0, 0xe0)), 100,
         "window 10x10 meanLuma=248.8 colours=#f8f8f8:80.0% #e0e0e0:20.0% FLAT (one colour dominates: nothing was "
         "drawn on top)"},
        // Words on a bare page are drawn content; a hundredth of the pixels standing out is the least.
        {"words on a bare page", twoColours(10, 10, qRgb(0, 0, 0), 96, qRgb(0xff, 0xff, 0xff)), 100,
         "window 10x10 meanLuma=10.2 colours=#000000:96.0% #f8f8f8:4.0%"},
        {"under a hundredth standing out", twoColours(40, 25, qRgb(0, 0, 0), 991, qRgb(0xff, 0xff, 0xff)), 1000,
         "window 40x25 meanLuma=2.3 colours=#000000:99.1% #f8f8f8:0.9% FLAT (one colour dominates: nothing was drawn "
         "on top)"},
        {"79.9 %", twoColours(40, 25, qRgb(0, 0, 0), 799, qRgb(0x07, 0x0f, 0x17)), 1000,
         "window 40x25 meanLuma=2.8 colours=#000000:79.9% #000810:20.1%"},
        {"reduced to 512", big, 512 * 128,
         "window 1024x256 meanLuma=255.0 colours=#f8f8f8:100.0% FLAT (one colour dominates: nothing was drawn on top)"},
    };
    for (const StatsCase &c : cases) {
        SCOPED_TRACE(c.what);
        mark = int(logRecords().size());
        const ImageStats stats = imageStats(c.image);
        EXPECT_EQ(stats.total, c.total);
        reportImageStats("window", c.image, stats);
        EXPECT_EQ(onlyRecord(QStringLiteral("window ")), QString::fromLatin1(c.report));
    }
}

TEST_F(WindowCaptureTest, OnlyTheFourMostFrequentColoursAreKept)
{
    QImage image(15, 1, QImage::Format_RGB32);
    const QRgb colours[] = {qRgb(8, 0, 0), qRgb(16, 0, 0), qRgb(24, 0, 0), qRgb(32, 0, 0), qRgb(40, 0, 0)};
    int x = 0;
    for (int c = 0; c < 5; ++c) {
        for (int n = 0; n <= c; ++n) // one of the first, two of the second, ...
            image.setPixel(x++, 0, colours[c]);
    }
    const ImageStats stats = imageStats(image);
    ASSERT_EQ(stats.top.size(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(stats.top[i].first, colours[4 - i]);
        EXPECT_EQ(stats.top[i].second, 5 - i);
    }
}

TEST_F(WindowCaptureTest, ANullImageCountsNothingAndReportsIt)
{
    const ImageStats stats = imageStats(QImage());
    EXPECT_EQ(stats.total, 0);
    EXPECT_TRUE(stats.top.isEmpty());
    EXPECT_EQ(stats.meanLuma, 0.0);
    reportImageStats("screen", QImage(), stats);
    EXPECT_EQ(onlyRecord(QStringLiteral("screen ")), QStringLiteral("screen grab produced nothing"));
}

// A screen picture twice as wide as the screen's logical geometry: the crop is at twice the rectangle.
TEST_F(WindowCaptureTest, TheScreenCropFollowsThePicturesScale)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect g = screen->geometry();
    QWindow window;
    window.resize(60, 40);
    window.show();
    ASSERT_TRUE(waitFor([&window] { return window.isExposed(); }));
    const QRect shown(g.x() + 100, g.y() + 50, 60, 40);
    UiProbe::setRectSource([&window, shown](QWindow *asked) { return asked == &window ? shown : QRect(); });
    ScreenGrab picture{screen, QImage(g.width() * 2, g.height() * 2, QImage::Format_RGB32)};
    picture.image.fill(Qt::black);
    QPainter(&picture.image).fillRect(QRect(200, 100, 120, 80), Qt::red);

    grabWindow(folder.path(), QStringLiteral("crop"), &window, picture);
    const QImage cropped(shot(QStringLiteral("crop-screen.png")));
    ASSERT_EQ(cropped.size(), QSize(120, 80));
    EXPECT_EQ(imageStats(cropped).top.size(), 1);
    EXPECT_EQ(onlyRecord(QStringLiteral("screen 120x80")),
              QStringLiteral("screen 120x80 meanLuma=54.2 colours=#f80000:100.0% FLAT (one colour dominates: "
                             "nothing was drawn on top)"));
    EXPECT_FALSE(QFileInfo::exists(shot(QStringLiteral("crop-window.png")))); // not a Qt Quick window
    EXPECT_EQ(onlyRecord(QStringLiteral("wrote ")), QStringLiteral("wrote ") + shot(QStringLiteral("crop-screen.png")));
}

// A window's part of the screen that shows one colour other than the window drew, or (for an opaque
// window) another picture than it draws, does not show the window yet, or only an older frame of it (a
// page turned since): audited against it, every item would be measured on the wrong pixels. Such a
// picture is a failed shot, reported and not written; once the screen shows the window, it is written.
TEST_F(WindowCaptureTest, AScreenPictureWithoutTheWindowsFrameOnItIsAFailedShot)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect g = screen->geometry();
    QQuickWindow window;
    window.setColor(Qt::green);
    window.resize(60, 40);
    window.show();
    ASSERT_TRUE(waitFor([&window] { return window.isExposed(); }));
    const QRect shown(g.x() + 100, g.y() + 50, 60, 40);
    UiProbe::setRectSource([&window, shown](QWindow *asked) { return asked == &window ? shown : QRect(); });
    struct Case {
        const char *name;
        QColor face;     // where the shell shows the window
        QColor patch;    // a 10 x 10 patch of it
        const char *why; // the failure, or null for a picture that is written
    };
    const Case cases[] = {
        {"early", Qt::black, Qt::black, "the window drew but its part of the screen shows one colour only"},
        {"older", Qt::green, Qt::red, "its part of the screen shows another picture than the window draws"},
        {"shown", Qt::green, Qt::green, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScreenGrab picture{screen, QImage(g.size(), QImage::Format_RGB32)};
        picture.image.fill(Qt::black);
        QPainter painter(&picture.image);
        painter.fillRect(QRect(100, 50, 60, 40), c.face);
        painter.fillRect(QRect(110, 60, 10, 10), c.patch);
        painter.end();
        const QString name = QLatin1String(c.name);
        grabWindow(folder.path(), name, &window, picture);
        EXPECT_TRUE(QFileInfo::exists(shot(name + QStringLiteral("-window.png"))));
        EXPECT_EQ(QFileInfo::exists(shot(name + QStringLiteral("-screen.png"))), c.why == nullptr);
        const QString failed = name + QStringLiteral(" screen shot failed");
        EXPECT_EQ(onlyRecord(failed), c.why ? failed + QStringLiteral(": ") + QLatin1String(c.why) : QString());
    }
}

// A window that lets a little of what is behind it through is judged where its own alpha decides the
// colour; and a small box the audit measures, shown behind, is an older frame however small a share of
// the window it is.
TEST_F(WindowCaptureTest, ATranslucentWindowOrOneSmallBoxShownBehindIsAnOlderFrame)
{
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\n"
                      "Window { width: 300; height: 200\n"
                      "  Text { x: 100; y: 100; width: 16; height: 16; text: \"x\" } }",
                      QUrl());
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.create()));
    ASSERT_TRUE(window) << component.errorString().toStdString();
    // The picture a translucent page draws: green at alpha 245 almost everywhere.
    QImage drawn(300, 200, QImage::Format_ARGB32);
    drawn.fill(qRgba(0, 0xFF, 0, 0xF5));
    struct Case {
        const char *name;
        QRect patch; // a red patch the screen shows
        bool behind;
    };
    const Case cases[] = {
        {"shown, what lies behind coming through", QRect(), false},
        {"a corner of the page older", QRect(10, 10, 30, 30), true},
        // 64 pixels: a thousandth of the window, a quarter of the words' box.
        {"the words older", QRect(104, 104, 8, 8), true},
        {"as many pixels older outside any box", QRect(200, 20, 8, 8), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QImage screen(300, 200, QImage::Format_RGB32);
        screen.fill(qRgb(0x0A, 0xF5, 0x0A));
        QPainter painter(&screen);
        painter.fillRect(c.patch, Qt::red);
        painter.end();
        EXPECT_EQ(behindOnScreen(window.get(), drawn, screen), c.behind);
    }
}

TEST_F(WindowCaptureTest, AHiddenWindowIsSkippedAndTheScreenStaysWhole)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    QQuickWindow window;
    window.resize(60, 40);
    ScreenGrab picture{screen, QImage(300, 200, QImage::Format_RGB32)};
    picture.image.fill(Qt::blue);
    grabWindow(folder.path(), QStringLiteral("hidden"), &window, picture);
    EXPECT_EQ(onlyRecord(QStringLiteral("hidden ")), QStringLiteral("hidden window grab skipped: not visible"));
    // The desktop's one colour fills the screen behind a hidden window: that says nothing of a window.
    EXPECT_EQ(onlyRecord(QStringLiteral("screen 300x200")),
              QStringLiteral("screen 300x200 meanLuma=18.4 colours=#0000f8:100.0%"));
    EXPECT_EQ(QImage(shot(QStringLiteral("hidden-screen.png"))).size(), QSize(300, 200));
    EXPECT_FALSE(QFileInfo::exists(shot(QStringLiteral("hidden-window.png"))));
}

TEST_F(WindowCaptureTest, NoScreenAndNoFolderWriteNothing)
{
    grabWindow(folder.path(), QStringLiteral("none"), nullptr, ScreenGrab());
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::white);
    writeShot(QString(), image, QStringLiteral("nofolder"), "screen");
    writeShot(folder.path(), QImage(), QStringLiteral("null"), "screen");
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(newRecords(QStringLiteral("wrote ")).isEmpty());
}

TEST_F(WindowCaptureTest, AShotThatCannotBeSavedIsReported)
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::white);
    const QString missing = folder.filePath(QStringLiteral("no/such/folder"));
    writeShot(missing, image, QStringLiteral("lost"), "window");
    EXPECT_EQ(newRecords(QStringLiteral("could not write ") + missing + QStringLiteral("/lost-window.png")).size(), 1);
}

// Every visible Qt Quick window is captured at a step, named after its object name or "window".
TEST_F(WindowCaptureTest, AStepCapturesEveryVisibleQuickWindow)
{
    QQuickWindow step;
    QQuickWindow gallery;
    QQuickWindow unnamed;
    QQuickWindow hidden;
    gallery.setObjectName(QStringLiteral("gallery"));
    hidden.setObjectName(QStringLiteral("hidden"));
    for (QQuickWindow *window : {&step, &gallery, &unnamed}) {
        window->resize(40, 30);
        window->setColor(Qt::darkGreen);
        window->show();
    }
    ASSERT_TRUE(waitFor([&] { return step.isExposed() && gallery.isExposed() && unnamed.isExposed(); }));
    captureStep(folder.path(), QStringLiteral("01-step"), &step);
    for (const char *file : {"01-step-window.png", "01-step-gallery-window.png", "01-step-window-window.png"}) {
        SCOPED_TRACE(file);
        const QImage image(shot(QLatin1String(file)));
        EXPECT_EQ(image.size(), QSize(40, 30));
    }
    EXPECT_FALSE(QFileInfo::exists(shot(QStringLiteral("01-step-hidden-window.png"))));
}

} // namespace
