// The winui Advanced window built by the real tray on an engine set up as the program sets up its
// own: what each way out stores (nothing but Apply), which rows the copy's compatibility mode shows,
// what the port field lets through, and what Apply asks of the server (a restart, a display request
// or nothing).
#include "tray/app/Tray.h"
#include "tray/base/Settings.h"
#include "tray/ui/QmlEngineSetup.h"
#include "tray/ui/Contrast.h"
#include "tray/ui/Skin.h"
#include "tray/ui/SkinChoice.h"
#include "tray/ui/SkinDefs.h"

#include "tests/tray/ui/support/UiTestSupport.h"
#include "tests/winshim/support/ScopedMachine.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QHash>
#include <QImage>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QKeyEvent>

#include <functional>
#include <memory>

namespace {

const SkinDefs::Definition &winui()
{
    static const SkinDefs::Definition *definition = [] {
        static QTemporaryDir config;
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        qputenv("QT_QUICK_BACKEND", "software");
        startUiTestProcess();
        const SkinDefs::Definition *found = SkinDefs::find(QStringLiteral("winui"));
        setSkinStyle(found->style);
        return found;
    }();
    return *definition;
}

QQuickWindow *advancedWindow()
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window->objectName() == QLatin1String("advanced"))
            return qobject_cast<QQuickWindow *>(window);
    }
    return nullptr;
}

// The item named name (its accessible id) that has the property marking what it is; depth first, so
// a row and the control it hands its id to are told apart by the control's property.
QQuickItem *find(QQuickItem *under, const QString &name, const char *marker)
{
    if (!under)
        return nullptr;
    if (under->objectName() == name && under->metaObject()->indexOfProperty(marker) >= 0)
        return under;
    for (QQuickItem *child : under->childItems()) {
        if (QQuickItem *found = find(child, name, marker))
            return found;
    }
    return nullptr;
}

bool shownOnPage(QQuickItem *item)
{
    for (QQuickItem *at = item; at; at = at->parentItem()) {
        if (!at->isVisible())
            return false;
    }
    return item != nullptr;
}

// A tray on default settings, running its server as far as it knows, and an engine set up as the
// program's; the window opens at construction.
struct WindowRun {
    ScopedMachine machine{R"({"windowsBuild": 22631})"};
    Settings settings;
    Tray tray{(winui(), settings)};
    Skin skin;
    std::unique_ptr<QQmlApplicationEngine> engine = std::make_unique<QQmlApplicationEngine>();
    int restarts = 0;
    QStringList traces;

    // The text size matters to the big-text style only at the largest of the five.
    // follow night is the dark scheme; the test process's desktop has none, so app is the light one.
    explicit WindowRun(int clients = 0, int preset = 2, Skin::Follow follow = Skin::app)
        : skin(winui(), follow)
    {
        resetSettings(settings);
        settings.preset = preset;
        QObject::connect(&tray, &Tray::reqRestart, [this] { ++restarts; });
        QObject::connect(&tray, &Tray::displayTrace, [this](const QString &line) { traces << line; });
        tray.setState(Tray::Running);
        tray.setClients(clients);
        installSkinSelector(*engine, QStringLiteral("winui"));
        registerGlyphProvider(*engine);
        engine->rootContext()->setContextProperty(QStringLiteral("backend"), &tray);
        engine->rootContext()->setContextProperty(QStringLiteral("skin"), &skin);
        tray.setEngine(engine.get());
        tray.setAdvShow(true);
        EXPECT_TRUE(waitFor([] { return advancedWindow() && advancedWindow()->isVisible(); }));
        // Only what the window asks counts, not the start above.
        restarts = 0;
        traces.clear();
    }

    ~WindowRun()
    {
        tray.setEngine(nullptr);
        engine.reset();
    }

    QQuickWindow *window() const { return advancedWindow(); }
    QQuickItem *control(const char *name) const
    {
        return find(window() ? window()->contentItem() : nullptr, QString::fromLatin1(name), "on");
    }
    QQuickItem *button(const char *name) const
    {
        return find(window() ? window()->contentItem() : nullptr, QString::fromLatin1(name), "highlighted");
    }
    QQuickItem *portField() const
    {
        return find(window() ? window()->contentItem() : nullptr, QStringLiteral("adv.port"), "validator");
    }

    // What a click on a switch reports: the request, which the window writes into its copy.
    void request(const char *name, bool want)
    {
        QQuickItem *item = control(name);
        ASSERT_TRUE(item) << name;
        QMetaObject::invokeMethod(item, "requested", Q_ARG(bool, want));
    }

    void press(const char *name)
    {
        QQuickItem *item = button(name);
        ASSERT_TRUE(item) << name;
        QMetaObject::invokeMethod(item, "clicked");
    }

    // Settles the deferred deletion of a hidden window.
    bool closed()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !tray.advShow() && !advancedWindow();
    }

    SettingValues stored() const { return settings; }
};

// A key pressed and let go in the window, as typing reaches its focused item.
void type(QWindow *window, int key, const QString &text = QString())
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QGuiApplication::sendEvent(window, &press);
    QGuiApplication::sendEvent(window, &release);
}

bool sameValues(const SettingValues &a, const SettingValues &b)
{
    return a.port == b.port && a.hyperJPG == b.hyperJPG && a.videoCodec == b.videoCodec
        && a.compatibilityMode == b.compatibilityMode && a.altBigText == b.altBigText && a.forceRich == b.forceRich
        && a.serverSide == b.serverSide && a.crosshair == b.crosshair && a.appleScale == b.appleScale
        && a.grayscale == b.grayscale && a.grayscaleRed == b.grayscaleRed && a.swapModifiers == b.swapModifiers
        && a.clipboard == b.clipboard && a.stickyKeys == b.stickyKeys && a.fineScrolling == b.fineScrolling
        && a.scrollInvertY == b.scrollInvertY && a.scrollInvertX == b.scrollInvertX;
}

TEST(AdvancedSettingsWindow, ItOpensOnTheGridWithinItsRoom)
{
    WindowRun run;
    QQuickWindow *window = run.window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->width(), 640);
    EXPECT_EQ(window->height() % 4, 0) << window->height();
    const QRect room = run.tray.roomFor(window, 17);
    EXPECT_LE(window->height(), room.height());
    EXPECT_GT(window->height(), 200);
}

TEST(AdvancedSettingsWindow, EveryWayOutButApplyStoresNothing)
{
    enum Way { Escape, CaptionClose, Cancel, CloseRequest };
    for (Way way : {Escape, CaptionClose, Cancel, CloseRequest}) {
        WindowRun run;
        ASSERT_TRUE(run.window()) << way;
        const SettingValues before = run.stored();
        run.request("adv.compatibilityMode", true);
        run.request("adv.crosshair", true);
        switch (way) {
        case Escape:
            run.window()->requestActivate();
            EXPECT_TRUE(waitFor([&] { return run.window()->isActive(); }));
            type(run.window(), Qt::Key_Escape);
            break;
        case CaptionClose: {
            QQuickItem *close =
                find(run.window()->contentItem(), QStringLiteral("adv.caption.close"), "objectName");
            ASSERT_TRUE(close);
            QMetaObject::invokeMethod(close, "hit");
            break;
        }
        case Cancel:
            run.press("adv.cancel");
            break;
        case CloseRequest:
            EXPECT_FALSE(run.window()->close()) << "the request is refused";
            break;
        }
        EXPECT_TRUE(run.closed()) << way;
        EXPECT_TRUE(sameValues(run.stored(), before)) << way;
        EXPECT_EQ(run.restarts, 0) << way;
    }
}

TEST(AdvancedSettingsWindow, CompatibilityModeShowsItsRowsBeforeApply)
{
    WindowRun run;
    ASSERT_TRUE(run.window());
    const char *rows[] = {"adv.hyperJpg", "adv.swapModifiers", "adv.clipboard", "adv.stickyKeys",
                          "adv.fineScrolling", "adv.scrollInvertX", "adv.scrollInvertY"};
    for (const char *row : rows)
        EXPECT_FALSE(shownOnPage(run.control(row))) << row;
    run.request("adv.compatibilityMode", true);
    for (const char *row : rows)
        EXPECT_TRUE(shownOnPage(run.control(row))) << row;
    EXPECT_FALSE(run.settings.compatibilityMode) << "stored only on Apply";
}

// The open Color list's items, found by their marks.
QList<QQuickItem *> colorListItems(WindowRun &run)
{
    QQuickItem *box = find(run.window()->contentItem(), QStringLiteral("adv.colorMode"), "popup");
    if (!box)
        return {};
    auto *popup = box->property("popup").value<QObject *>();
    if (!popup)
        return {};
    QMetaObject::invokeMethod(popup, "open");
    if (!waitFor([popup] { return popup->property("opened").toBool(); }))
        return {};
    QList<QQuickItem *> items;
    const std::function<void(QQuickItem *)> collect = [&items, &collect](QQuickItem *under) {
        if (under->objectName() == QLatin1String("currentMark") && under->parentItem()
            && under->parentItem()->parentItem())
            items << under->parentItem()->parentItem();
        for (QQuickItem *child : under->childItems())
            collect(child);
    };
    collect(run.window()->contentItem());
    return items;
}

// The Color list opened on a window whose copy is in compatibility mode, and the window's picture.
struct OpenList {
    QList<QQuickItem *> items;
    QImage picture;
    double scale = 1;
};

OpenList openColorList(WindowRun &run)
{
    OpenList open;
    run.request("adv.compatibilityMode", true);
    open.items = colorListItems(run);
    open.picture = run.window()->grabWindow();
    if (!open.picture.isNull())
        open.scale = open.picture.width() / double(run.window()->width());
    return open;
}

// The words of a list item as drawn: the colour its box shows most is the item's face, and the pixel
// of the words' box that stands out most from it is the ink of a fully covered stroke.
double wordsContrast(const QImage &picture, double scale, QQuickItem *item, QString &drawn)
{
    auto *words = item->property("contentItem").value<QQuickItem *>();
    const QRectF box = words->mapRectToScene(QRectF(0, 0, words->width(), words->height()));
    const QRect area = QRectF(box.x() * scale, box.y() * scale, box.width() * scale, box.height() * scale)
                           .toRect()
                           .intersected(picture.rect());
    QHash<QRgb, int> tally;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++tally[picture.pixel(x, y) | 0xFF000000u];
    QRgb face = 0;
    for (auto it = tally.cbegin(); it != tally.cend(); ++it)
        if (it.value() > tally.value(face))
            face = it.key();
    double best = 1;
    QRgb ink = face;
    for (auto it = tally.cbegin(); it != tally.cend(); ++it) {
        const double ratio = contrastRatio(QColor::fromRgb(it.key()), QColor::fromRgb(face));
        if (ratio > best) {
            best = ratio;
            ink = it.key();
        }
    }
    drawn = QColor::fromRgb(ink).name() + QStringLiteral(" on ") + QColor::fromRgb(face).name();
    return best;
}

// The item in force in the open Color list sits on a grey a shade off the list's, not on a bar of
// the opposite scheme, and carries the accent mark; the other items have no mark.
TEST(AdvancedSettingsWindow, TheColorListMarksItsItemInForceWithTheAccent)
{
    WindowRun run;
    ASSERT_TRUE(run.window());
    const OpenList open = openColorList(run);
    const QList<QQuickItem *> &items = open.items;
    ASSERT_EQ(items.size(), 3);
    ASSERT_FALSE(open.picture.isNull());
    const auto pixel = [&picture = open.picture, scale = open.scale](QQuickItem *item, qreal x) {
        const QPointF at = item->mapToScene(QPointF(x, item->height() / 2));
        return QColor::fromRgb(picture.pixel(int(at.x() * scale), int(at.y() * scale)));
    };
    const QColor list = pixel(items[0]->parentItem(), 1);
    int current = 0;
    for (QQuickItem *item : items) {
        const bool inForce = item->property("current").toBool();
        current += inForce ? 1 : 0;
        SCOPED_TRACE(item->property("text").toString().toStdString());
        const QColor fill = pixel(item, item->width() - 6);
        if (inForce) {
            const double ratio = contrastRatio(fill, list);
            EXPECT_GT(ratio, 1.02) << fill.name().toStdString() << " on " << list.name().toStdString();
            EXPECT_LT(ratio, 1.5) << fill.name().toStdString() << " on " << list.name().toStdString();
        }
        const QColor mark = pixel(item, 3);
        EXPECT_EQ(mark == run.skin.color().value(QStringLiteral("accent")).value<QColor>(), inForce)
            << mark.name().toStdString();
    }
    EXPECT_EQ(current, 1);
}

// Every item of the open Color list can be read, pointed at or not, in either scheme: the words are
// measured from the pixels, not taken from the skin.
TEST(AdvancedSettingsWindow, EveryItemOfTheOpenColorListCanBeRead)
{
    for (const Skin::Follow follow : {Skin::app, Skin::night}) {
        WindowRun run(0, 2, follow);
        SCOPED_TRACE(follow == Skin::night ? "dark" : "light");
        ASSERT_TRUE(run.window());
        ASSERT_EQ(run.skin.dark(), follow == Skin::night);
        const OpenList open = openColorList(run);
        ASSERT_EQ(open.items.size(), 3);
        ASSERT_FALSE(open.picture.isNull());
        for (QQuickItem *item : open.items) {
            SCOPED_TRACE(item->property("text").toString().toStdString());
            QString drawn;
            EXPECT_GE(wordsContrast(open.picture, open.scale, item, drawn), readableRatio) << drawn.toStdString();
        }
    }
}

TEST(AdvancedSettingsWindow, ThePortFieldPassesOnlyAPort)
{
    WindowRun run;
    QQuickItem *field = run.portField();
    ASSERT_TRUE(field);
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("5901"));
    QMetaObject::invokeMethod(field, "selectAll");
    QGuiApplication::clipboard()->setText(QStringLiteral("70000"));
    QMetaObject::invokeMethod(field, "paste");
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("5901")) << "refused whole";
    QMetaObject::invokeMethod(field, "selectAll");
    QGuiApplication::clipboard()->setText(QStringLiteral("8o80"));
    QMetaObject::invokeMethod(field, "paste");
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("5901")) << "digits only";

    run.window()->requestActivate();
    EXPECT_TRUE(waitFor([&] { return run.window()->isActive(); }));
    field->forceActiveFocus();
    QMetaObject::invokeMethod(field, "selectAll");
    for (QChar digit : QStringLiteral("08080"))
        type(run.window(), Qt::Key_0 + digit.digitValue(), QString(digit));
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("08080"));
    run.press("adv.apply");
    EXPECT_TRUE(run.closed());
    EXPECT_EQ(run.settings.port, 8080);
    EXPECT_EQ(run.restarts, 1);
}

TEST(AdvancedSettingsWindow, ApplyAsksTheServerOnlyForWhatChanged)
{
    {
        WindowRun run;
        run.press("adv.apply");
        EXPECT_TRUE(run.closed());
        EXPECT_EQ(run.restarts, 0) << "nothing changed";
        EXPECT_EQ(run.traces.size(), 0);
    }
    {
        WindowRun run(0, 4);
        run.request("adv.altBigText.switch", true);
        run.press("adv.apply");
        EXPECT_TRUE(run.closed());
        EXPECT_TRUE(run.settings.altBigText);
        EXPECT_EQ(run.restarts, 0) << "the text-size mode needs no restart";
        ASSERT_EQ(run.traces.size(), 1);
        EXPECT_TRUE(run.traces.at(0).contains(QStringLiteral("origin=big-text-style")));
    }
    {
        WindowRun run;
        run.request("adv.cursorShadow", false);
        run.press("adv.apply");
        EXPECT_TRUE(run.closed());
        EXPECT_TRUE(run.settings.forceRich) << "no shadow is the rich cursor forced";
        EXPECT_EQ(run.restarts, 1);
    }
}

TEST(AdvancedSettingsWindow, TheRestartNoteShowsOnlyWithAClient)
{
    const QString note = QStringLiteral("Applying changes will restart screen sharing and close active connections.");
    for (int clients : {0, 1}) {
        WindowRun run(clients);
        ASSERT_TRUE(run.window());
        QQuickItem *shown = nullptr;
        std::function<void(QQuickItem *)> look = [&](QQuickItem *item) {
            if (item->property("text").toString() == note && shownOnPage(item))
                shown = item;
            for (QQuickItem *child : item->childItems())
                look(child);
        };
        look(run.window()->contentItem());
        EXPECT_EQ(shown != nullptr, clients > 0) << clients;
    }
}

} // namespace
