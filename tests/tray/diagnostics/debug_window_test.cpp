// The debug window from the program's resources over a real trace store and a stand-in backend: its
// window properties, the header's buttons and counter as events come and the user steps, the columns
// that appear with their lines, Cap's request, and the clickable rectangles it reports.
#include "tray/diagnostics/DebugStore.h"
#include "tray/ui/QmlEngineSetup.h"
#include "tray/ui/Skin.h"
#include "tray/ui/SkinDefs.h"

#include "tests/tray/ui/support/FakeBackend.h"
#include "tests/tray/ui/support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>

namespace {

// Creates the window from Debug.qml in a QML engine whose context holds a fake backend, a real
// DebugStore and a Skin, then checks it from outside through its item tree. Trace lines built here
// go into the store, the window turns them into text and buttons, and the fixture's finders read
// those back. Input goes the other way: a test emits clicked on a button and looks at the text, a
// store signal or the rectangles in the backend. The window starts hidden, so a test that needs it
// on screen first sets debugShow.
QString event(const QString &sourceFn, const QStringList &screens)
{
    return QStringLiteral("DEBUG_EVENT:%1|1700000000000|%2|0|").arg(sourceFn).arg(screens.size())
        + screens.join(QLatin1Char('|'));
}

// The leading 1 and 2 come back in the column as "id #1 <2>" and the closing probe as "found
// probe()". The next screen gives "id #7 <0>", so a test can tell the two columns apart.
const QString firstScreen = QStringLiteral("1,2,1584,1184,1584,1184,1.5,0,1,0,0,0,0,probe");
const QString secondScreen = QStringLiteral("7,0,1920,1080,1920,1080,1,0,0,0,0,0,0,edid");

QList<QQuickItem *> itemsUnder(QQuickItem *root)
{
    // Depth first, a parent before its descendants, with root itself left out. It follows
    // childItems, the visual tree, because items made by a repeater need not be QObject children
    // of the item they appear in.
    QList<QQuickItem *> items;
    for (QQuickItem *child : root->childItems())
        items << child << itemsUnder(child);
    return items;
}

class DebugWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The context properties, the selector and the glyph provider are set before the component
        // is created, since its bindings are first evaluated during create().
        engine.rootContext()->setContextProperty(QStringLiteral("backend"), &backend);
        engine.rootContext()->setContextProperty(QStringLiteral("debugStore"), &store);
        engine.rootContext()->setContextProperty(QStringLiteral("skin"), &skin);
        installSkinSelector(engine, QStringLiteral("winui"));
        registerGlyphProvider(engine);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qml/Debug.qml")));
        object.reset(component.create());
        window = qobject_cast<QQuickWindow *>(object.get());
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use window
        // without a null check.
        ASSERT_TRUE(window) << qPrintable(component.errorString());
    }

    QList<QQuickItem *> items() const { return itemsUnder(window->contentItem()); }

    QQuickItem *button(const char *text) const
    {
        // The first match in tree order wins, hidden buttons included. With several Cap buttons
        // this would give just the first, hence capButtons.
        for (QQuickItem *item : items()) {
            if (item->inherits("QQuickAbstractButton") && item->property("text").toString() == QLatin1String(text))
                return item;
        }
        return nullptr;
    }

    bool enabled(const char *text) const
    {
        QQuickItem *found = button(text);
        // A missing button fails here as well as returning false. Otherwise
        // EXPECT_FALSE(enabled("Bcak")) would pass on a misspelt label.
        EXPECT_TRUE(found) << text;
        return found && found->isEnabled();
    }

    // The texts of the visible lines, in the order of the tree, button labels aside.
    QStringList lines() const
    {
        QStringList shown;
        for (QQuickItem *item : items()) {
            // An item's isVisible depends on its own flag and its parents', not on whether the
            // window is shown, so lines can be read while the window is hidden.
            if (!item->inherits("QQuickText") || !item->isVisible())
                continue;
            bool onButton = false;
            // The climb starts at the text itself and goes up to the root, so a label nested deep
            // inside a button is still recognised.
            for (QQuickItem *up = item; up; up = up->parentItem())
                onButton |= up->inherits("QQuickAbstractButton");
            if (!onButton)
                shown << item->property("text").toString();
        }
        return shown;
    }

    QList<QQuickItem *> capButtons() const
    {
        QList<QQuickItem *> caps;
        for (QQuickItem *item : items()) {
            if (item->inherits("QQuickAbstractButton") && item->property("text").toString() == QLatin1String("Cap")
                && item->isVisible())
                caps << item;
        }
        return caps;
    }

    // Emits the signal by name without any mouse event. It would fire on a disabled or hidden
    // button too, so whether a button can be used is tested separately through enabled.
    static void click(QQuickItem *item) { QMetaObject::invokeMethod(item, "clicked"); }

    // Declared first so that the process setup runs before the backend, store, skin and engine are
    // constructed.
    struct Started {
        Started() { startUiTestProcess(); }
    } started;
    FakeBackend backend;
    DebugStore store;
    Skin skin{*SkinDefs::find(QStringLiteral("winui")), Skin::app};
    QQmlEngine engine;
    // Members are destroyed in reverse order: the window goes first, then the engine, and only
    // then the objects its bindings refer to. The plain window pointer below owns nothing.
    std::unique_ptr<QObject> object;
    QQuickWindow *window = nullptr;
};

TEST_F(DebugWindow, IsAFocuslessVeilShownByTheBackend)
{
    EXPECT_EQ(window->size(), QSize(900, 440));
    // Black with alpha 0x83, that is 131 of 255 or about 51 percent opaque.
    EXPECT_EQ(window->color(), QColor::fromRgba(0x83000000));
    const Qt::WindowFlags wanted = Qt::CustomizeWindowHint | Qt::BypassWindowManagerHint | Qt::ToolTip
                                   | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint
                                   | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus;
    // Masking with the wanted bits lets the window carry further flags without failing.
    EXPECT_EQ(window->flags() & wanted, wanted);
    EXPECT_TRUE(backend.calls.contains(QStringLiteral("styleDebug")));
    EXPECT_FALSE(window->isVisible());
    backend.insert(QStringLiteral("debugShow"), true);
    EXPECT_TRUE(window->isVisible());
    backend.insert(QStringLiteral("debugShow"), false);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(DebugWindow, WithoutEventsOnlyCopyWorksAndTheHeaderSaysSo)
{
    EXPECT_FALSE(enabled("Back"));
    EXPECT_FALSE(enabled("Fwd"));
    EXPECT_FALSE(enabled("Live")) << "latest mode starts set";
    EXPECT_TRUE(enabled("Copy"));
    // The whole list is compared, so any extra visible line or a change of order fails as well.
    EXPECT_EQ(lines(), QStringList({"--:--:--", "--", "0/0", "screens"}));
    EXPECT_TRUE(capButtons().isEmpty());
}

TEST_F(DebugWindow, SteppingMovesTheCounterAndLive)
{
    for (const char *fn : {"a", "b", "c"})
        store.recordFromLine(event(QLatin1String(fn), {firstScreen}));
    EXPECT_TRUE(lines().contains(QStringLiteral("3/3")));
    EXPECT_FALSE(enabled("Live"));
    // From 3/3 one step back lands on event b and leaves latest mode, which is why Live becomes
    // available.
    click(button("Back"));
    EXPECT_TRUE(lines().contains(QStringLiteral("2/3")));
    EXPECT_TRUE(lines().contains(QStringLiteral("b")));
    EXPECT_TRUE(enabled("Live"));
    EXPECT_TRUE(enabled("Fwd"));
    // Stepping forward onto the newest event has the same effect on the buttons as Live: both Live
    // and Fwd go dead again.
    click(button("Fwd"));
    EXPECT_TRUE(lines().contains(QStringLiteral("3/3")));
    EXPECT_FALSE(enabled("Live"));
    EXPECT_FALSE(enabled("Fwd"));
    EXPECT_TRUE(enabled("Back"));
}

TEST_F(DebugWindow, ColumnsFollowTheStore)
{
    store.recordFromLine(event(QStringLiteral("fn"), {firstScreen, secondScreen}));
    QStringList shown = lines();
    EXPECT_TRUE(shown.contains(QStringLiteral("id #1 <2> main"))) << qPrintable(shown.join(QLatin1Char('\n')));
    EXPECT_TRUE(shown.contains(QStringLiteral("found probe()")));
    EXPECT_TRUE(shown.contains(QStringLiteral("id #7 <0>")));
    EXPECT_FALSE(shown.contains(QStringLiteral("display transitions")));
    EXPECT_FALSE(shown.contains(QStringLiteral("virtual")));
    EXPECT_EQ(capButtons().size(), 2);

    store.recordDisplayTrace(QStringLiteral("DISPLAY_TRACE:1700000000000|1|server|desired|origin=probe"));
    // Fatal, because first() is called on this list below and must not meet an empty one.
    ASSERT_FALSE(store.displayTraceLines().isEmpty());
    // The hidden window leaves the trace unread; shown, it lists the newest transitions.
    EXPECT_FALSE(lines().contains(QStringLiteral("display transitions")));
    backend.insert(QStringLiteral("debugShow"), true);
    // The trace is picked up some time after the window is shown, so the check has to wait for it.
    EXPECT_TRUE(waitFor([this] { return lines().contains(QStringLiteral("display transitions")); }));
    shown = lines();
    EXPECT_TRUE(shown.contains(store.displayTraceLines().first()));

    // This event becomes the current one because the store is still in latest mode. Its screen has
    // fifteen fields where the earlier ones have fourteen, and it brings the "virtual" line that
    // was absent before.
    store.recordFromLine(event(QStringLiteral("fn"), {QStringLiteral("5,3,1584,1184,792,592,2,0,0,0,1,0,0,idd,505")}));
    shown = lines();
    EXPECT_TRUE(shown.contains(QStringLiteral("virtual")));
    EXPECT_TRUE(shown.contains(QStringLiteral("mirroring no")));
}

TEST_F(DebugWindow, CapAsksForItsOwnScreenAndThePollReportsWhereClicksGo)
{
    QList<uint> requested;
    QObject::connect(&store, &DebugStore::captureRequested, [&requested](uint id) { requested << id; });
    store.recordFromLine(event(QStringLiteral("fn"), {firstScreen, secondScreen}));
    const QList<QQuickItem *> caps = capButtons();
    ASSERT_EQ(caps.size(), 2);
    // Cap buttons come in the order of the screens in the event, so index 1 belongs to the screen
    // with id 7. A mix-up with the first column would request 1.
    click(caps[1]);
    EXPECT_EQ(requested, QList<uint>({7}));

    backend.insert(QStringLiteral("debugShow"), true);
    // Three rectangles are the header and one for each of the two Cap buttons. The width is
    // awaited too, since a report could come before the header has its final 900.
    ASSERT_TRUE(waitFor([this] {
        return backend.clickableRects.size() == 3
               && backend.clickableRects.first().toMap().value(QStringLiteral("w")).toInt() == 900;
    })) << backend.clickableRects.size();
    const QVariantMap header = backend.clickableRects.first().toMap();
    EXPECT_EQ(header.value(QStringLiteral("x")).toInt(), 0);
    EXPECT_EQ(header.value(QStringLiteral("y")).toInt(), 0);
    EXPECT_EQ(header.value(QStringLiteral("w")).toInt(), 900);
    const QVariantMap cap = backend.clickableRects.last().toMap();
    // The rectangles are in window coordinates, so the button's own origin is mapped to the scene
    // before comparing. The last rectangle matches the last Cap.
    const QPointF at = caps[1]->mapToScene(QPointF(0, 0));
    EXPECT_EQ(cap.value(QStringLiteral("x")).toDouble(), at.x());
    EXPECT_EQ(cap.value(QStringLiteral("y")).toDouble(), at.y());
    EXPECT_EQ(cap.value(QStringLiteral("w")).toDouble(), caps[1]->width());
}

} // namespace
