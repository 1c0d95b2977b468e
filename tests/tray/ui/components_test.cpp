// The flat components in a live scene under the "mac" skin: what each shows when the model refuses
// or answers otherwise, how the furniture places and scrolls a window, and that every file loads
// without a QML warning.
#include "tray/ui/QmlEngineSetup.h"
#include "tray/ui/Skin.h"
#include "tray/ui/SkinDefs.h"

#include "tests/tray/ui/support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QWheelEvent>

#include <memory>

namespace {

// Stands in for the tray core: hands out a fixed room and applies and records every placement.
const char fakeBackend[] = R"(
import QtQuick
QtObject {
    property rect room: Qt.rect(100, 50, 800, 600)
    property var placed: []
    property int styled: 0
    function styleAdv(window) { styled += 1 }
    function dragWindow(window) {}
    function roomFor(window, edge) {
        return Qt.rect(room.x + edge, room.y + edge, room.width - 2 * edge, room.height - 2 * edge)
    }
    function placeWindow(window, x, y, w, h) {
        placed = placed.concat([[x, y, w, h]])
        window.x = x
        window.y = y
        window.width = w
        window.height = h
    }
}
)";

// Gives each test its own engine, skin and backend, and holds one live document at a time in
// scene. Tests build a document with show() or build(), find items by object name, send events to
// the window and read properties back. QML warnings gather throughout and fail the test in
// TearDown.
class Components : public ::testing::Test
{
protected:
    // The selector, the glyph provider and the skin are set on the engine before the first
    // document is built. The fake backend is built ahead of its own context property, which works
    // because it refers to neither skin nor backend.
    void SetUp() override
    {
        startUiTestProcess();
        skin = std::make_unique<Skin>(*SkinDefs::find(QStringLiteral("mac")), Skin::app);
        engine = std::make_unique<QQmlEngine>();
        installSkinSelector(*engine, QStringLiteral("mac"));
        registerGlyphProvider(*engine);
        // Warnings are collected in the list instead of printed, so that TearDown can turn them
        // into a failure.
        engine->setOutputWarningsToStandardError(false);
        // The engine is also the connection's context object, so the lambda, which captures the
        // fixture, is gone once the engine is.
        QObject::connect(engine.get(), &QQmlEngine::warnings, engine.get(), [this](const QList<QQmlError> &list) {
            for (const QQmlError &error : list)
                warnings << error.toString();
        });
        engine->rootContext()->setContextProperty(QStringLiteral("skin"), skin.get());
        backend.reset(build(fakeBackend));
        engine->rootContext()->setContextProperty(QStringLiteral("backend"), backend.get());
    }

    // The scene goes first because its items use the backend, the skin and the engine; the engine
    // goes after the objects it made. The list is checked last, so a warning raised while the
    // scene is torn down fails the test as well.
    void TearDown() override
    {
        scene.reset();
        backend.reset();
        engine.reset();
        EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(QLatin1Char('\n')));
    }

    // Builds a document as if it sat beside the components, so it names them without an import.
    QObject *build(const QByteArray &qml)
    {
        // The component may go when this returns, while the object lives on and belongs to the
        // caller, who puts it in a unique_ptr. If the document does not compile, the test is
        // marked failed and null comes back, so callers check before using it.
        QQmlComponent component(engine.get());
        // No file of this name has to exist. QML looks up unknown types in the directory of the
        // document's address, which is how the Vy components are found.
        component.setData(qml, QUrl(QStringLiteral("qrc:/qml/ComponentsTestScene.qml")));
        QObject *object = component.create();
        EXPECT_TRUE(object) << qPrintable(component.errorString());
        return object;
    }

    // A shown window of the given size holding body; answers the window.
    QQuickWindow *show(const QByteArray &body, int width = 300, int height = 200)
    {
        // The body is pasted directly into the Window, so properties declared at its top become
        // properties of the window itself. Tests read and write them through scene->property and
        // scene->setProperty.
        const QByteArray qml = "import QtQuick\nimport QtQuick.Layouts\nWindow {\n width: " + QByteArray::number(width)
                               + "\n height: " + QByteArray::number(height) + "\n visible: true\n" + body + "\n}\n";
        // The new document is built before the previous one is deleted, and the result stays owned
        // by scene; the returned window is a borrowed pointer, valid until the next reset.
        scene.reset(build(qml));
        auto *window = qobject_cast<QQuickWindow *>(scene.get());
        if (window)
            waitFor([window] { return window->isExposed(); });
        // Leaves time after exposure for layouts to settle, so positions and sizes read by a test
        // are final.
        spin(20);
        return window;
    }

    // Searches the visual tree, where a Repeater's items are found too.
    static QQuickItem *named(QQuickItem *root, const QString &name)
    {
        // Answers null both for a null root and when nothing matches. The search goes depth first,
        // so with a repeated name the first one in tree order wins.
        if (!root || root->objectName() == name)
            return root;
        for (QQuickItem *child : root->childItems())
            if (QQuickItem *found = named(child, name))
                return found;
        return nullptr;
    }

    // The visual tree under root, root first.
    static QList<QQuickItem *> everyItem(QQuickItem *root)
    {
        // The root must not be null. Parents come before their children, in the order of
        // childItems.
        QList<QQuickItem *> items{root};
        for (QQuickItem *child : root->childItems())
            items += everyItem(child);
        return items;
    }

    // Works for any scene whose root is a window, including a VyDialog built without show(). A
    // missing name marks the test failed and still returns null, so callers that use the result
    // directly rely on the name being there.
    QQuickItem *item(const char *name) const
    {
        auto *window = qobject_cast<QQuickWindow *>(scene.get());
        QQuickItem *found = window ? named(window->contentItem(), QString::fromLatin1(name)) : nullptr;
        EXPECT_TRUE(found) << name;
        return found;
    }

    // Scene coordinates are the window's own coordinates, so the point can go straight into a
    // mouse event.
    QPointF centreOf(QQuickItem *target) const
    {
        return target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    }

    // Sends the press and the release directly to the window, so both are handled before the spin,
    // which then lets anything deferred by the handlers finish.
    void click(QQuickWindow *window, QPointF at)
    {
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            // A mouse event carries the buttons still held after it: the left one on the press,
            // none on the release.
            const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
            QMouseEvent event(type, at, window->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
            QGuiApplication::sendEvent(window, &event);
        }
        spin(20);
    }

    // The value of the slider control inside a VySlider.
    static double shownLevel(QQuickItem *slider)
    {
        // The control is recognised by having a value property, so the test does not depend on its
        // type or name. The answer -1 means no such child was found and matches no level the tests
        // expect.
        for (QQuickItem *child : slider->childItems())
            if (child->property("value").isValid())
                return child->property("value").toDouble();
        return -1;
    }

    // Handed to the engine as a context property, which does not take ownership. It is declared
    // ahead of the engine and never reset in TearDown, so it outlives everything that binds to it.
    std::unique_ptr<Skin> skin;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QObject> backend;
    // The document under test; item() searches here. A later show() or reset replaces it and
    // deletes the old one.
    std::unique_ptr<QObject> scene;
    // Filled by the handler connected in SetUp and read once the engine is gone.
    QStringList warnings;
};

// The names are placed with no properties set, so each component has to load on its defaults
// alone. The check for warnings itself happens in TearDown.
TEST_F(Components, EveryComponentLoadsWithoutWarnings)
{
    const char *const names[] = {"VyLabel",  "VyWrap",  "VyLine",   "VyGlyph",    "VyLogo",    "VyRow",     "VySection",
                                 "VyHeader", "VySep",   "VyGroup",  "VyCommand",  "VyIntro",   "VyButton",  "VySmallBtn",
                                 "VyMist",   "VyFace",  "VySwitch", "VySlider",   "VyOption",  "VyChoice",  "VyRadio",
                                 "VyTile",   "VySize",  "VyCaption", "VyFooter",  "VyRoom",    "VyHook",    "VyBusyBar",
                                 "VyTint",   "VyBloom"};
    QByteArray body = "ColumnLayout {\n width: 298\n";
    // The wrapping Item gives every component a place of fixed height in the layout, whatever size
    // it has of its own.
    for (const char *name : names)
        body += QByteArray("  Item { Layout.fillWidth: true; implicitHeight: 40; ") + name + " {} }\n";
    body += "}\n";
    ASSERT_TRUE(show(body, 298, 1200));
    // VyDialog is a window rather than an item, so it cannot sit in the column and is built as a
    // document of its own. It is destroyed at the end of the test body, while the engine is still
    // alive.
    std::unique_ptr<QObject> dialog(build("VyDialog { heading: \"Heading\"; primaryText: \"OK\" }"));
    EXPECT_TRUE(dialog);
    // What stands in for the newer Qt's features is said once, however many engines there are.
    QQmlEngine other;
    // A second engine repeats the setup that SetUp did for the first. Each message must still be
    // in the log once, not twice.
    installSkinSelector(other, QStringLiteral("mac"));
    for (const char *said : {"tints and the mist's bloom use Qt5Compat's ColorOverlay, FastBlur, LevelAdjust and OpacityMask",
                             "has no curve text rendering; the debug lines render natively",
                             "has no accessible id; a component's a11yId is its object name"})
        EXPECT_EQ(recordsEndingWith(QString::fromLatin1(said)), 1) << said;
}

TEST_F(Components, ControlsShowTheModelNotTheClick)
{
    // The window's properties play the model. No handler changes switchOn or answer, so the
    // controls can only ask. The lists are replaced through concat rather than pushed to, and
    // picks adds 1 or 10 so that the sum tells which option spoke.
    QQuickWindow *window = show(R"(
        property bool switchOn: false
        property var asked: []
        property int answer: 30
        property var moves: []
        property int picks: 0
        Column {
            width: 298
            VySwitch { objectName: "switch"; on: switchOn; onRequested: (want) => asked = asked.concat([want]) }
            VySlider { objectName: "slider"; width: 298; level: answer; onMoved: (want) => moves = moves.concat([want]) }
            VyChoice {
                width: 298
                VyOption { text: "One"; a11yId: "one"; checked: true; onChosen: picks += 1 }
                VyOption { text: "Two"; a11yId: "two"; onChosen: picks += 10 }
            }
        }
    )");
    ASSERT_TRUE(window);

    // The model refuses: the request goes out and the switch stays off.
    click(window, centreOf(item("switch")));
    // One click gives one request, carrying the wanted state: true, since the switch was off.
    EXPECT_EQ(scene->property("asked").toList(), QVariantList{true});
    // The switch must not flip on its own. Its on property is bound to switchOn, which is still
    // false.
    EXPECT_FALSE(item("switch")->property("checked").toBool());

    // The slider released at 70 while the model says 65 shows 65.
    QQuickItem *slider = item("slider");
    // Both points are worked out before the drag. The press lands at 30% of the width, where the
    // level of 30 puts the handle, and the move goes to 70%.
    const QPointF at70 = slider->mapToScene(QPointF(slider->width() * 0.7, slider->height() / 2));
    const QPointF at30 = slider->mapToScene(QPointF(slider->width() * 0.3, slider->height() / 2));
    QMouseEvent press(QEvent::MouseButtonPress, at30, window->mapToGlobal(at30), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QGuiApplication::sendEvent(window, &press);
    // A move is caused by no button, hence NoButton first, but the left one is still held, which
    // makes it a drag.
    QMouseEvent drag(QEvent::MouseMove, at70, window->mapToGlobal(at70), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QGuiApplication::sendEvent(window, &drag);
    // Requests already go out while the button is down, not just on release.
    EXPECT_FALSE(scene->property("moves").toList().isEmpty());
    // The model settles on 65 while the slider is still held, so the release has to drop the
    // dragged position in favour of the model's.
    scene->setProperty("answer", 65);
    QMouseEvent release(QEvent::MouseButtonRelease, at70, window->mapToGlobal(at70), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QGuiApplication::sendEvent(window, &release);
    spin(20);
    EXPECT_EQ(shownLevel(slider), 65.0);
    // A second change of the model shows that the drag has not cut the slider loose from level. No
    // spin is needed, as the binding updates at once.
    scene->setProperty("answer", 40);
    EXPECT_EQ(shownLevel(slider), 40.0) << "the value follows the model again";

    // Clicking the checked answer again says nothing; the other one is reported once.
    click(window, centreOf(item("one")));
    // The options are found by their a11yId, which serves as the object name. The first is checked
    // from the start, so clicking it must add nothing.
    EXPECT_EQ(scene->property("picks").toInt(), 0);
    click(window, centreOf(item("two")));
    // Exactly 10 means the second option reported once and the first not at all; two reports would
    // give 20.
    EXPECT_EQ(scene->property("picks").toInt(), 10);
}

TEST_F(Components, ButtonsShowTheirWholeLabels)
{
    QQuickWindow *window = show(R"(
        Column {
            VyButton { content: "Standard" }
            VyButton { content: "Accent"; highlighted: true }
            VyButton { content: "Subtle"; flat: true }
            VyButton { glyph: "exit"; content: "With a glyph" }
            VySmallBtn { glyph: "exit"; content: "Exit" }
        }
    )");
    ASSERT_TRUE(window);
    int labels = 0;
    // Walks the visual tree instead of looking for named items, so it reaches the text inside each
    // button without knowing how the button is put together.
    for (QQuickItem *child : everyItem(window->contentItem())) {
        if (!child->inherits("QQuickText") || child->property("text").toString().isEmpty())
            continue;
        ++labels;
        EXPECT_FALSE(child->property("truncated").toBool()) << qPrintable(child->property("text").toString());
    }
    // The count guards the loop itself: five buttons must yield five labels. Had the walk found no
    // text, the checks inside it would have passed without testing anything.
    EXPECT_EQ(labels, 5);
}

TEST_F(Components, RowsLabelsAndPresetsFollowTheirRules)
{
    // The first row's switch has no name or id of its own and takes the row's; the second brings
    // both and keeps them; the third holds a plain Item that has neither property.
    QQuickWindow *window = show(R"(
        property string rowTitle: "Clipboard"
        ColumnLayout {
            width: 298
            VyRow { title: rowTitle; a11yId: "adv.clip"; VySwitch { objectName: "empty" } }
            VyRow { title: "Server port"; a11yId: "adv.port"; VySwitch { objectName: "named"; a11yName: "Port"; a11yId: "own" } }
            VyRow { title: "Plain"; Item { objectName: "plain"; implicitWidth: 10; implicitHeight: 10 } }
            VyLabel { objectName: "h9"; style: "h9"; content: "No such role" }
            VyLabel { objectName: "accent"; role: "accent"; content: "Accent colour" }
            VySize { objectName: "bare"; level: 2 }
            VySize { objectName: "captioned"; content: "Default" }
        }
    )");
    ASSERT_TRUE(window);

    EXPECT_EQ(item("empty")->property("a11yName").toString(), QStringLiteral("Clipboard"));
    EXPECT_EQ(item("empty")->property("a11yId").toString(), QStringLiteral("adv.clip"));
    // The name is bound, not copied once: a new row title reaches the switch straight away.
    scene->setProperty("rowTitle", QStringLiteral("Clipboard sharing"));
    EXPECT_EQ(item("empty")->property("a11yName").toString(), QStringLiteral("Clipboard sharing"));
    EXPECT_EQ(item("named")->property("a11yName").toString(), QStringLiteral("Port"));
    EXPECT_EQ(item("named")->property("a11yId").toString(), QStringLiteral("own"));
    // The row must leave content without an a11yName alone, and trying to set one could also raise
    // a warning that fails the test in TearDown.
    EXPECT_FALSE(item("plain")->property("a11yName").isValid());

    // There is no style h9, so the label falls back to the body font and the plain text colour,
    // without a warning.
    const QFont body = skin->type().value(QStringLiteral("body")).value<QFont>();
    EXPECT_EQ(item("h9")->property("font").value<QFont>().pixelSize(), body.pixelSize());
    // Compares packed rgba values, since two QColor objects for the same colour can differ in how
    // they store it.
    auto colourOf = [this](const char *name) { return item(name)->property("color").value<QColor>().rgba(); };
    EXPECT_EQ(colourOf("h9"), skin->color().value(QStringLiteral("text")).value<QColor>().rgba());
    EXPECT_EQ(colourOf("accent"), skin->color().value(QStringLiteral("accent")).value<QColor>().rgba());

    // A hairline that is missing and one that is hidden both count as not shown. The preset
    // without a caption draws it, the one with a caption does not.
    auto hairline = [this](const char *preset) {
        QQuickItem *line = item(preset)->findChild<QQuickItem *>(QStringLiteral("hairline"));
        return line && line->isVisible();
    };
    EXPECT_TRUE(hairline("bare"));
    EXPECT_FALSE(hairline("captioned"));
}

TEST_F(Components, IntroCardEscapesWhatItIsGiven)
{
    // The cards cover an unsupported machine, a host name containing markup, and the compatible
    // mode with an ampersand in the address.
    QQuickWindow *window = show(R"(
        ColumnLayout {
            width: 298
            VyIntro { objectName: "unsupported"; supported: false }
            VyIntro { objectName: "named"; address: "192.168.40.12"; hostname: "<i>x</i>" }
            VyIntro { objectName: "compat"; address: "a&b"; port: 5901; compat: true }
        }
    )", 298, 900);
    ASSERT_TRUE(window);
    // The card's labels, in order: heading, body, footnote.
    auto texts = [this](const char *card) {
        QStringList found;
        for (QQuickItem *child : item(card)->findChildren<QQuickItem *>())
            if (child->inherits("QQuickText") && !child->property("text").toString().isEmpty())
                found << child->property("text").toString() + (child->isVisible() ? "" : "|hidden");
        return found;
    };
    const QStringList unsupported = texts("unsupported");
    ASSERT_EQ(unsupported.size(), 3);
    // Without support or an address, the card points to localhost and hides its footnote.
    EXPECT_TRUE(unsupported[1].endsWith(QStringLiteral("and enter address</font> <b>localhost</b>"))) << qPrintable(unsupported[1]);
    EXPECT_TRUE(unsupported[2].endsWith(QStringLiteral("|hidden")));
    const QStringList named = texts("named");
    ASSERT_EQ(named.size(), 3);
    // When both are given, the host name is the address to enter and the numeric address moves to
    // the footnote. The markup in the name must come out as text, with &lt; and &gt; in place of
    // its brackets.
    EXPECT_TRUE(named[1].endsWith(QStringLiteral("<b>&lt;i&gt;x&lt;/i&gt;</b>"))) << qPrintable(named[1]);
    EXPECT_TRUE(named[2].contains(QStringLiteral("<b>192.168.40.12</b>")));
    const QStringList compat = texts("compat");
    EXPECT_EQ(compat[0], QStringLiteral("Connect VNC Client"));
    // In compatible mode the body is the address with its port. The ampersand is escaped, so a&b
    // with 5901 becomes a&amp;b:5901 inside the bold tags.
    EXPECT_EQ(compat[1], QStringLiteral("<b>a&amp;b:5901</b>"));
}

TEST_F(Components, CommandBoxBreaksBetweenWordsUnlessAWordIsWiderThanIt)
{
    const QString command = QStringLiteral("pnputil /add /install /subdirs C:/Drivers/Halvorne/VymoraAoa.inf /force");
    // Sixty characters without a space or a slash cannot fit into the 230 wide box, so this word
    // has to break inside.
    const QString longWord = QString(60, QLatin1Char('x'));
    QQuickWindow *window = show("VyCommand { objectName: \"box\"; width: 230; command: \"" + command.toUtf8() + " "
                                    + longWord.toUtf8() + "\" }",
                                300, 400);
    ASSERT_TRUE(window);
    QQuickItem *edit = nullptr;
    for (QQuickItem *child : everyItem(item("box")))
        if (child->inherits("QQuickTextEdit"))
            edit = child;
    ASSERT_TRUE(edit);
    // Answers the height at which the character at a position is drawn. Two positions with the
    // same value are on the same line.
    const auto lineOf = [edit](int position) {
        QRectF rect;
        QMetaObject::invokeMethod(edit, "positionToRectangle", Q_RETURN_ARG(QRectF, rect), Q_ARG(int, position));
        return rect.y();
    };
    const QString text = edit->property("text").toString();
    // The offset of the current word in the shown text, which holds the command, a space and the
    // long word. The first word has 7 characters, so the second starts at 8; after the loop this
    // is the start of the long word.
    int start = 0;
    // Inside a word that fits, a line may only end after a path separator.
    for (const QString &word : command.split(QLatin1Char(' '))) {
        for (int i = 1; i < word.size(); ++i) {
            // A difference means the line broke just before character i, so the character at i - 1
            // is the last on its line and has to be the slash.
            if (lineOf(start + i) != lineOf(start + i - 1)) {
                EXPECT_EQ(word.at(i - 1), QLatin1Char('/')) << qPrintable(word) << " broken at " << i;
            }
        }
        start += int(word.size()) + 1;
    }
    EXPECT_GT(lineOf(start), lineOf(0)) << "the command wraps";
    // The first and last characters of the long word are on different lines, so it was broken
    // rather than cut off or left to run out of the box.
    EXPECT_GT(lineOf(int(text.size()) - 1), lineOf(start)) << "a word wider than the box breaks inside";
    EXPECT_LE(edit->property("contentWidth").toDouble(), edit->width());
}

TEST_F(Components, DialogSplitsItsButtonsAndOnlyReportsACloseRequest)
{
    // An empty secondary text stands for a dialog with a single button. The long label in the
    // other row checks that the two buttons share the width evenly whatever they say.
    const struct {
        const char *secondary;
        int buttons;
    } rows[] = {{"", 1}, {"A much longer label than the first", 2}};
    for (const auto &row : rows) {
        // The dialog becomes the scene itself, without a surrounding window, so item() can search
        // it. The gone property counts how often it reports being dismissed.
        scene.reset(build(QByteArray("VyDialog { width: 400; height: 300; a11yId: \"dlg\"; primaryText: \"OK\"; ")
                          + "secondaryText: \"" + row.secondary + "\"; property int gone: 0; onDismissed: gone += 1 }"));
        auto *dialog = qobject_cast<QQuickWindow *>(scene.get());
        ASSERT_TRUE(dialog);
        EXPECT_FALSE(dialog->isVisible());
        // The owner controls visibility through shown; building the dialog does not show it.
        dialog->setProperty("shown", true);
        ASSERT_TRUE(waitFor([dialog] { return dialog->isExposed(); }));
        spin(20);
        QQuickItem *primary = item("dlg.primary");
        QQuickItem *secondary = item("dlg.secondary");
        // The width left for buttons once the skin's padding is taken off both sides. A single
        // button must fill it completely.
        const qreal across = dialog->width() - 2 * skin->metric().value(QStringLiteral("dialogPad")).toInt();
        if (row.buttons == 1) {
            EXPECT_FALSE(secondary->isVisible());
            EXPECT_EQ(primary->width(), across);
        } else {
            EXPECT_EQ(primary->width(), secondary->width());
            EXPECT_LT(primary->x(), secondary->x()) << "the accented button leads";
        }
        // A close request is reported through dismissed and otherwise refused: the dialog stays on
        // view until its owner sets shown to false.
        dialog->close();
        spin(20);
        EXPECT_EQ(dialog->property("gone").toInt(), 1);
        EXPECT_TRUE(dialog->isVisible());
        dialog->setProperty("shown", false);
        EXPECT_FALSE(dialog->isVisible());
    }
    // The backend lives across both rows, so two calls mean one styling per dialog.
    EXPECT_EQ(backend->property("styled").toInt(), 2);
}

TEST_F(Components, RoomPutsTheWindowBackAtItsDesignSize)
{
    // The wanted height of 200 lies below the least height of 250, so the window must come out 250
    // tall.
    QQuickWindow *window = show(R"(
        id: win
        VyRoom { objectName: "room"; window: win; wantWidth: 400; wantHeight: 200; leastHeight: 250; centring: 4 }
    )");
    ASSERT_TRUE(window);
    QMetaObject::invokeMethod(item("room"), "measure");
    // Half the spare width across, the spare height over the centring down: the room is 800 x 600 at 100, 50.
    const QRect placed(100 + 200, 50 + 350 / 4 + 1, 400, 250);
    EXPECT_EQ(window->geometry(), placed);
    // Resizing from outside plays the part of the system. The room must notice and place the
    // window again at 400 x 250, in the same spot.
    window->setWidth(520);
    spin(50);
    EXPECT_EQ(window->geometry(), placed) << "a size the system gave is put back";
}

// A window that keeps its top grows and shrinks below it while on view, growing no further than its
// room's bottom, and is centred again when its room is measured.
TEST_F(Components, RoomThatKeepsItsTopLetsTheContentReflowBelowIt)
{
    QQuickWindow *window = show(R"(
        id: win
        property int want: 200
        VyRoom { objectName: "room"; window: win; wantWidth: 400; wantHeight: want; keepsTop: true }
    )");
    ASSERT_TRUE(window);
    QMetaObject::invokeMethod(item("room"), "measure");
    // The room is 800 x 600 at 100, 50.
    EXPECT_EQ(window->geometry(), QRect(300, 250, 400, 200));
    scene->setProperty("want", 120);
    EXPECT_EQ(window->geometry(), QRect(300, 250, 400, 120)) << "shrinks below its top";
    // From the top at 250, a height of 500 would reach 750, but the room ends at 50 + 600 = 650,
    // so 400 is left.
    scene->setProperty("want", 500);
    EXPECT_EQ(window->geometry(), QRect(300, 250, 400, 400)) << "grows down to the room's bottom, its top kept";
    // The wanted height is still followed after it was cut short, and the top has not moved.
    scene->setProperty("want", 200);
    EXPECT_EQ(window->geometry(), QRect(300, 250, 400, 200));
    QMetaObject::invokeMethod(item("room"), "measure");
    EXPECT_EQ(window->geometry(), QRect(300, 250, 400, 200)) << "centred again when measured";
}

TEST_F(Components, HookScrollsByWheelLinesWithinTheContent)
{
    QQuickWindow *window = show(R"(
        property int tall: 1000
        Flickable { id: flick; objectName: "flick"; width: 300; height: 200; contentWidth: 300; contentHeight: tall }
        VyHook { anchors.fill: flick; hook: flick }
    )");
    ASSERT_TRUE(window);
    QQuickItem *flick = item("flick");
    // Turns the wheel once over the middle of the view and answers the resulting scroll position.
    // The pixel distance is left empty, so the hook has to work from the angle; a negative angle
    // scrolls down.
    auto notch = [&](int angle) {
        const QPointF at(150, 100);
        QWheelEvent wheel(at, window->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QGuiApplication::sendEvent(window, &wheel);
        return flick->property("contentY").toDouble();
    };
    // The hook switches off the Flickable's own dragging and wheel handling, so a notch is not
    // applied twice.
    EXPECT_FALSE(flick->property("interactive").toBool());
    EXPECT_EQ(notch(-120), 60.0);
    EXPECT_EQ(notch(120), 0.0);
    EXPECT_EQ(notch(120), 0.0) << "stops at the top";
    // The furthest position is 1000 - 200 = 800. From 790 a full step of 60 would give 850, so it
    // is cut to 800.
    flick->setProperty("contentY", 790);
    EXPECT_EQ(notch(-120), 800.0) << "stops at the bottom";
    // With 150 of content in a view of 200 there is nowhere to scroll to; the position must stay 0
    // and not follow the negative difference of -50. It is set back to 0 first, as the last step
    // left it at 800.
    scene->setProperty("tall", 150);
    flick->setProperty("contentY", 0);
    EXPECT_EQ(notch(-120), 0.0) << "short content ignores the wheel";
}

TEST_F(Components, BusyBarWaitsItsPatienceAndLingers)
{
    // Each log entry is a pair of the new drawn state and the milliseconds since the start. One
    // bar works for 300 ms and the other for 500 ms, on either side of the patience of about 400
    // ms.
    QQuickWindow *window = show(R"(
        property var shortLog: []
        property var longLog: []
        property double start: Date.now()
        VyBusyBar { id: quick; objectName: "quick"; running: true
                    onDrawnChanged: shortLog = shortLog.concat([[drawn, Date.now() - start]]) }
        VyBusyBar { id: slow; running: true
                    onDrawnChanged: longLog = longLog.concat([[drawn, Date.now() - start]]) }
        Timer { interval: 300; running: true; onTriggered: quick.running = false }
        Timer { interval: 500; running: true; onTriggered: slow.running = false }
    )");
    ASSERT_TRUE(window);
    // Two entries mean the slow bar has appeared and gone again. By then the quick one has long
    // finished, so its empty log is final.
    ASSERT_TRUE(waitFor([this] { return scene->property("longLog").toList().size() == 2; }));
    EXPECT_TRUE(scene->property("shortLog").toList().isEmpty()) << "300 ms of work is never drawn";
    const QVariantList log = scene->property("longLog").toList();
    EXPECT_TRUE(log[0].toList()[0].toBool());
    // Just lower limits are checked, because a busy machine can delay a timer but not fire it
    // early.
    EXPECT_GE(log[0].toList()[1].toDouble(), 400);
    EXPECT_FALSE(log[1].toList()[0].toBool());
    // The work ended at about 500 ms, yet the bar stays until at least 1300, so once drawn it
    // remains long enough to be seen.
    EXPECT_GE(log[1].toList()[1].toDouble(), 1300);
    EXPECT_FALSE(item("quick")->isVisible()) << "the band is switched off";
}

} // namespace
