// The "winui" readings of the components, loaded as the program loads them (the skin's file
// selector over the resources under "qrc:/qml/") and drawn offscreen on the software path: sizes,
// the fill and ink of every state, the lit edge, the tile grid, the drawn zoom previews, the slider's
// handle, the title bar and the escaping of outside values in the connection card.
#include "tray/ui/GraphicsBackend.h"
#include "tray/ui/QmlEngineSetup.h"
#include "tray/ui/Skin.h"

#include "tests/support/Emulation.h"
#include "tests/tray/ui/support/UiTestSupport.h"
#include "tests/winshim/support/ScopedMachine.h"
#include "winshim/base/ShimControl.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

enum class Scheme { dark, light };
enum class State { rest, hover, press, disabled };

const char *stateName(State state)
{
    static const char *const names[] = {"rest", "hover", "press", "disabled"};
    return names[int(state)];
}

// Without a Direct3D device the program draws with the software scene graph, as this test does.
std::string machineFor(Scheme scheme)
{
    winshim::Json machine = {
        {"registry", {{themePath, {{"AppsUseLightTheme", scheme == Scheme::light ? 1 : 0}, {"SystemUsesLightTheme", 0}}}}},
        {"faults", {{"d3d11.dll", {{"missing", true}}}}}};
    return machine.dump();
}

void startProcess()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    ScopedMachine machine(machineFor(Scheme::dark));
    GraphicsBackend::choose(QStringLiteral("raster"));
    startUiTestProcess();
}

QColor over(const QColor &base, const QColor &top)
{
    return blendOver(base, top);
}

// Channels within tolerance of each other (the renderer rounds blends its own way).
::testing::AssertionResult near(const QColor &seen, const QColor &want, int tolerance = 2)
{
    const bool close = std::abs(seen.red() - want.red()) <= tolerance && std::abs(seen.green() - want.green()) <= tolerance
        && std::abs(seen.blue() - want.blue()) <= tolerance && std::abs(seen.alpha() - want.alpha()) <= tolerance;
    if (close)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << seen.name(QColor::HexArgb).toStdString() << " is not "
                                         << want.name(QColor::HexArgb).toStdString();
}

// By the visual tree: a repeater's items have no object parent to search through.
QQuickItem *findItem(QQuickItem *under, const QString &name)
{
    for (QQuickItem *child : under->childItems()) {
        if (child->objectName() == name)
            return child;
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// Stands in for the tray core where the title bar hands a drag to the system: counts the drags.
const char stillBackend[] = R"(
import QtQuick
QtObject {
    property int drags: 0
    function dragWindow(window) { drags += 1 }
}
)";

// A winui skin of one scheme, an engine that reads the components as the program does, and a window
// built from a scene's body.
class WinuiScene {
public:
    WinuiScene(const QByteArray &body, Scheme scheme = Scheme::dark, QSize size = QSize(360, 240))
        : m_machine(machineFor(scheme)),
          m_skin(SkinDefs::winui(), scheme == Scheme::dark ? Skin::night : Skin::app)
    {
        installSkinSelector(m_engine, QStringLiteral("winui"));
        registerGlyphProvider(m_engine);
        m_engine.setOutputWarningsToStandardError(false);
        QObject::connect(&m_engine, &QQmlEngine::warnings, &m_engine, [this](const QList<QQmlError> &list) {
            for (const QQmlError &error : list)
                m_warnings << error.toString();
        });
        m_engine.rootContext()->setContextProperty(QStringLiteral("skin"), &m_skin);
        m_backend.reset(build(stillBackend));
        m_engine.rootContext()->setContextProperty(QStringLiteral("backend"), m_backend.get());
        const QByteArray qml = "import QtQuick\nimport QtQuick.Layouts\nWindow {\n    width: "
            + QByteArray::number(size.width()) + "; height: " + QByteArray::number(size.height())
            + "\n    color: skin.color.surface\n    visible: true\n" + body + "\n}\n";
        QQmlComponent component(&m_engine);
        // Under "qrc:/qml/", so the scene names the components the way the program's windows do.
        component.setData(qml, QUrl(QStringLiteral("qrc:/qml/WinuiScene.qml")));
        m_window.reset(qobject_cast<QQuickWindow *>(component.create()));
        EXPECT_TRUE(m_window) << component.errorString().toStdString();
        if (m_window) {
            EXPECT_TRUE(waitFor([this] { return m_window->isExposed(); }));
            leave();
        }
    }
    ~WinuiScene()
    {
        m_window.reset();
        EXPECT_TRUE(m_warnings.isEmpty()) << m_warnings.join(QLatin1Char('\n')).toStdString();
    }

    QQuickWindow *window() const { return m_window.get(); }
    QObject *backend() const { return m_backend.get(); }
    const Skin &skin() const { return m_skin; }
    QColor colour(const char *name) const { return m_skin.colour(name); }
    int metric(const char *name) const { return m_skin.metric().value(QLatin1String(name)).toInt(); }

    QQuickItem *item(const QString &name) const
    {
        QQuickItem *found = m_window ? findItem(m_window->contentItem(), name) : nullptr;
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    QRectF rect(QQuickItem *item) const { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }
    QImage grab() const { return m_window->grabWindow(); }

    void moveTo(QQuickItem *item) { send(QEvent::MouseMove, centre(item), Qt::NoButton, Qt::NoButton); }
    void press(QQuickItem *item) { send(QEvent::MouseButtonPress, centre(item), Qt::LeftButton, Qt::LeftButton); }
    void release(QQuickItem *item) { send(QEvent::MouseButtonRelease, centre(item), Qt::LeftButton, Qt::NoButton); }
    void click(QQuickItem *item)
    {
        moveTo(item);
        press(item);
        release(item);
    }
    // The pointer goes to the window's far corner, where no scene puts anything.
    void leave()
    {
        send(QEvent::MouseMove, QPointF(m_window->width() - 1, m_window->height() - 1), Qt::NoButton, Qt::NoButton);
    }
    // Puts item into state; rest needs nothing.
    void enter(QQuickItem *item, State state)
    {
        if (state == State::disabled)
            item->setEnabled(false);
        if (state == State::hover || state == State::press)
            moveTo(item);
        if (state == State::press)
            press(item);
    }
    void undo(QQuickItem *item, State state)
    {
        if (state == State::press)
            release(item);
        leave();
        item->setEnabled(true);
    }

private:
    QObject *build(const char *qml)
    {
        QQmlComponent component(&m_engine);
        component.setData(qml, QUrl(QStringLiteral("qrc:/qml/StillBackend.qml")));
        QObject *object = component.create();
        EXPECT_NE(object, nullptr) << component.errorString().toStdString();
        return object;
    }
    QPointF centre(QQuickItem *item) const { return rect(item).center(); }
    void send(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        QMouseEvent event(type, at, m_window->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(m_window.get(), &event);
    }

    ScopedMachine m_machine;
    Skin m_skin;
    QQmlEngine m_engine;
    std::unique_ptr<QObject> m_backend;
    std::unique_ptr<QQuickWindow> m_window;
    QStringList m_warnings;
};

QColor colourOf(QObject *object, const char *property)
{
    return object->property(property).value<QColor>();
}

QObject *accessible(QQuickItem *item)
{
    for (QObject *child : item->children())
        if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0)
            return child;
    return nullptr;
}

QString accessibleName(QQuickItem *item)
{
    QObject *attached = accessible(item);
    return attached ? attached->property("name").toString() : QString();
}

QList<QQuickItem *> childrenOfType(QQuickItem *parent, const char *className)
{
    QList<QQuickItem *> found;
    for (QQuickItem *child : parent->childItems())
        if (QString::fromLatin1(child->metaObject()->className()).startsWith(QLatin1String(className)))
            found.append(child);
    return found;
}

QColor withAlpha(QColor colour, double alpha)
{
    colour.setAlphaF(float(alpha));
    return colour;
}

class WinuiComponents : public ::testing::Test {
protected:
    void SetUp() override { startProcess(); }
    // A winui skin of follow "app" replaces the application palette.
    QPalette m_palette = QGuiApplication::palette();
    void TearDown() override { QGuiApplication::setPalette(m_palette); }
};

TEST_F(WinuiComponents, ButtonsAreOneHeightAndAWordlessOneIsSquare)
{
    WinuiScene scene(R"(
        Row {
            x: 8; y: 8; spacing: 8
            VyButton { objectName: "words"; content: "Standard" }
            VyButton { objectName: "both"; content: "With a glyph"; glyph: "exit" }
            VyButton { objectName: "glyph"; glyph: "settings"; a11yName: "Settings" }
            VySmallBtn { objectName: "small"; glyph: "settings" }
        })");
    const struct {
        const char *name;
        double side;
        bool square;
    } rows[] = {{"words", 12, false}, {"both", 12, false}, {"glyph", 8, true}, {"small", 8, true}};
    for (const auto &row : rows) {
        QQuickItem *button = scene.item(QLatin1String(row.name));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->height(), 32.0) << row.name;
        EXPECT_EQ(button->property("topPadding").toReal(), 6.0) << row.name;
        EXPECT_EQ(button->property("bottomPadding").toReal(), 7.0) << row.name;
        EXPECT_EQ(button->property("leftPadding").toReal(), row.side) << row.name;
        EXPECT_EQ(button->property("rightPadding").toReal(), row.side) << row.name;
        if (row.square)
            EXPECT_EQ(button->width(), button->height()) << row.name;
        else
            EXPECT_GT(button->width(), button->height()) << row.name;
    }
    EXPECT_EQ(accessibleName(scene.item(QStringLiteral("glyph"))), QStringLiteral("Settings"));
    EXPECT_EQ(accessibleName(scene.item(QStringLiteral("words"))), QStringLiteral("Standard"));
    EXPECT_TRUE(scene.item(QStringLiteral("small"))->property("flat").toBool()) << "a wordless footer button is subtle";
}

TEST_F(WinuiComponents, ButtonFillAndInkFollowStyleAndState)
{
    WinuiScene scene(R"(
        Column {
            x: 8; y: 8; spacing: 8
            VyButton { objectName: "standard"; content: "Standard" }
            VyButton { objectName: "accent"; content: "Accent"; highlighted: true }
            VyButton { objectName: "subtle"; content: "Subtle"; flat: true }
        })");
    const QColor accent = scene.colour("accent");
    const QColor clear(0, 0, 0, 0);
    const struct {
        const char *button;
        State state;
        QColor fill;
        const char *ink;
    } rows[] = {
        {"standard", State::rest, scene.colour("fill"), "text"},
        {"standard", State::hover, scene.colour("fillHover"), "text"},
        {"standard", State::press, scene.colour("fillPressed"), "textSecondary"},
        {"standard", State::disabled, scene.colour("fillDisabled"), "textDisabled"},
        {"accent", State::rest, accent, "textOnAccent"},
        {"accent", State::hover, withAlpha(accent, 0.9), "textOnAccent"},
        {"accent", State::press, withAlpha(accent, 0.8), "textOnAccentSecondary"},
        {"accent", State::disabled, scene.colour("accentDisabled"), "textOnAccentDisabled"},
        {"subtle", State::rest, clear, "text"},
        {"subtle", State::hover, scene.colour("subtleHover"), "text"},
        {"subtle", State::press, scene.colour("subtlePressed"), "textSecondary"},
        {"subtle", State::disabled, clear, "textDisabled"},
    };
    for (const auto &row : rows) {
        QQuickItem *button = scene.item(QLatin1String(row.button));
        ASSERT_NE(button, nullptr);
        scene.enter(button, row.state);
        auto *face = button->property("background").value<QQuickItem *>();
        ASSERT_NE(face, nullptr);
        EXPECT_TRUE(near(colourOf(face, "fill"), row.fill, 1)) << row.button << " " << stateName(row.state);
        EXPECT_EQ(colourOf(button, "ink"), scene.colour(row.ink)) << row.button << " " << stateName(row.state);
        scene.undo(button, row.state);
    }

    // The accent under the pointer lets the page show through: not mixed with white or black.
    QQuickItem *accented = scene.item(QStringLiteral("accent"));
    scene.moveTo(accented);
    ASSERT_TRUE(waitFor([&] {
        const QRectF box = scene.rect(accented);
        const QColor seen = scene.grab().pixelColor(int(box.x()) + 4, int(box.center().y()));
        return near(seen, over(scene.colour("surface"), withAlpha(accent, 0.9)));
    })) << "the fill animates to the hover colour";
}

TEST_F(WinuiComponents, TheEdgeIsLitFromTheTopOnlyForAStandardControlInTheDark)
{
    const QByteArray faces = R"(
        VyFace { objectName: "standard"; x: 10; y: 10; width: 80; height: 32 }
        VyFace { objectName: "accented"; x: 10; y: 60; width: 80; height: 32; accented: true }
        VyFace { objectName: "flat"; x: 10; y: 110; width: 80; height: 32; elevated: false })";
    // Away from the lit edge the ring has the far colour.
    const struct {
        Scheme scheme;
        const char *face;
        const char *top;
        const char *bottom;
        const char *side;
    } rows[] = {
        {Scheme::dark, "standard", "controlBorderStrong", "controlBorder", "controlBorder"},
        {Scheme::dark, "accented", "accentBorder", "accentBorderStrong", "accentBorder"},
        {Scheme::dark, "flat", "controlBorder", "controlBorder", "controlBorder"},
        {Scheme::light, "standard", "controlBorder", "controlBorderStrong", "controlBorder"},
        {Scheme::light, "accented", "accentBorder", "accentBorderStrong", "accentBorder"},
    };
    for (const auto &row : rows) {
        WinuiScene scene(faces, row.scheme);
        const QImage picture = scene.grab();
        const QRectF box = scene.rect(scene.item(QLatin1String(row.face)));
        const QColor surface = scene.colour("surface");
        const int x = int(box.center().x());
        const std::string what = std::string(row.scheme == Scheme::dark ? "dark " : "light ") + row.face;
        EXPECT_TRUE(near(picture.pixelColor(x, int(box.top())), over(surface, scene.colour(row.top)))) << what << " top";
        EXPECT_TRUE(near(picture.pixelColor(x, int(box.bottom()) - 1), over(surface, scene.colour(row.bottom))))
            << what << " bottom";
        EXPECT_TRUE(near(picture.pixelColor(int(box.left()), int(box.center().y())), over(surface, scene.colour(row.side))))
            << what << " side";
    }
}

TEST_F(WinuiComponents, ADisabledAccentButtonHasNoStroke)
{
    WinuiScene scene(R"(VyButton { objectName: "off"; x: 10; y: 10; content: "Accent"; highlighted: true; enabled: false })");
    const QImage picture = scene.grab();
    const QRectF box = scene.rect(scene.item(QStringLiteral("off")));
    const QColor fill = over(scene.colour("surface"), scene.colour("accentDisabled"));
    const int x = int(box.left()) + 4;
    EXPECT_TRUE(near(picture.pixelColor(x, int(box.center().y())), fill));
    EXPECT_TRUE(near(picture.pixelColor(x, int(box.top())), fill)) << "top edge";
    EXPECT_TRUE(near(picture.pixelColor(x, int(box.bottom()) - 1), fill)) << "bottom edge";
}

TEST_F(WinuiComponents, TileInkAndFillFollowCheckedAndState)
{
    WinuiScene scene(R"(VyTile { objectName: "tile"; x: 10; y: 10; width: 96; contentItem: Item {} })");
    QQuickItem *tile = scene.item(QStringLiteral("tile"));
    ASSERT_NE(tile, nullptr);
    const QColor accent = scene.colour("accent");
    const struct {
        bool checked;
        State state;
        QColor fill;
        const char *ink;
        const char *inkQuiet;
    } rows[] = {
        {false, State::rest, scene.colour("fill"), "text", "textSecondary"},
        {false, State::hover, scene.colour("fillHover"), "text", "textSecondary"},
        {false, State::press, scene.colour("fillPressed"), "textSecondary", "textSecondary"},
        {false, State::disabled, scene.colour("fillDisabled"), "textDisabled", "textDisabled"},
        {true, State::rest, accent, "textOnAccent", "textOnAccentSecondary"},
        {true, State::hover, withAlpha(accent, 0.9), "textOnAccent", "textOnAccentSecondary"},
        {true, State::press, withAlpha(accent, 0.8), "textOnAccentSecondary", "textOnAccentSecondary"},
        {true, State::disabled, scene.colour("accentDisabled"), "textOnAccentDisabled", "textOnAccentDisabled"},
    };
    for (const auto &row : rows) {
        tile->setProperty("checked", row.checked);
        scene.enter(tile, row.state);
        const std::string what = std::string(row.checked ? "checked " : "unchecked ") + stateName(row.state);
        EXPECT_TRUE(near(colourOf(tile, "fill"), row.fill, 1)) << what;
        EXPECT_EQ(colourOf(tile, "ink"), scene.colour(row.ink)) << what;
        EXPECT_EQ(colourOf(tile, "inkQuiet"), scene.colour(row.inkQuiet)) << what;
        scene.undo(tile, row.state);
        EXPECT_EQ(tile->property("checked").toBool(), row.checked) << what << ": the model decides";
    }
}

TEST_F(WinuiComponents, TwoShownOptionsOfThreeTakeTwoColumnsOfTiles)
{
    WinuiScene scene(R"(
        property int mirrorChosen: 0
        property int extendChosen: 0
        ColumnLayout {
            width: 312
            VyChoice {
                objectName: "choice"
                VyOption { text: "Mirror"; glyph: "mirror"; a11yId: "mode.mirror"; onChosen: mirrorChosen++ }
                VyOption { text: "Separate display"; glyph: "extend"; a11yId: "mode.extend"; checked: true; onChosen: extendChosen++ }
                VyOption { text: "Best for ZT-4"; glyph: "fit"; a11yId: "mode.fit"; shown: false }
            }
        })");
    QQuickItem *choice = scene.item(QStringLiteral("choice"));
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->property("columns").toInt(), 2);
    QQuickItem *mirror = scene.item(QStringLiteral("mode.mirror"));
    QQuickItem *extend = scene.item(QStringLiteral("mode.extend"));
    ASSERT_TRUE(mirror && extend);
    const QRectF left = scene.rect(mirror);
    const QRectF right = scene.rect(extend);
    EXPECT_EQ(left.width(), 96.0);
    EXPECT_EQ(right.width(), 96.0);
    EXPECT_EQ(left.height(), 48.0);
    EXPECT_EQ(left.y(), right.y());
    EXPECT_EQ(right.x() - left.right(), 12.0);
    EXPECT_FALSE(scene.item(QStringLiteral("mode.fit"))->isVisible() && scene.item(QStringLiteral("mode.fit"))->parentItem()->isVisible());
    EXPECT_EQ(accessibleName(mirror), QStringLiteral("Mirror"));
    EXPECT_TRUE(accessible(extend)->property("checked").toBool());

    scene.click(extend);
    EXPECT_EQ(scene.window()->property("extendChosen").toInt(), 0) << "the answer in force, picked again";
    scene.click(mirror);
    EXPECT_EQ(scene.window()->property("mirrorChosen").toInt(), 1);
    EXPECT_FALSE(mirror->property("checked").toBool()) << "until the model says so";
}

TEST_F(WinuiComponents, ZoomPreviewsAreDrawnBarsAndKeepTheirCaptionLine)
{
    WinuiScene scene(R"(
        RowLayout {
            width: 312; spacing: 12
            VySize { Layout.fillWidth: true; level: 3; a11yId: "zoom.3"; content: "Larger text" }
            VySize { Layout.fillWidth: true; level: 2; a11yId: "zoom.2" }
            VySize { Layout.fillWidth: true; level: 1; a11yId: "zoom.1"; content: "Default"; bold: true; checked: true }
            VySize { Layout.fillWidth: true; level: 0; a11yId: "zoom.0"; content: "More space" }
        })");
    const int glyph = scene.metric("tileGlyph");
    double captionY = -1;
    for (int level = 0; level <= 3; ++level) {
        QQuickItem *tile = scene.item(QStringLiteral("zoom.%1").arg(level));
        ASSERT_NE(tile, nullptr);
        auto *content = tile->property("contentItem").value<QQuickItem *>();
        ASSERT_NE(content, nullptr);
        ASSERT_FALSE(content->childItems().isEmpty());
        const QList<QQuickItem *> bars = childrenOfType(content->childItems().first(), "QQuickRectangle");
        ASSERT_EQ(bars.size(), 5 - level) << "level " << level;
        for (int i = 0; i < bars.size(); ++i) {
            EXPECT_EQ(bars[i]->height(), 2.0 + level) << "level " << level << " bar " << i;
            EXPECT_DOUBLE_EQ(bars[i]->width(), i % 2 == 0 ? glyph : 0.7 * glyph) << "level " << level << " bar " << i;
            const QColor ink = colourOf(tile, level == 1 ? "ink" : "inkQuiet");
            EXPECT_EQ(colourOf(bars[i], "color"), ink) << "level " << level;
        }
        // The caption line stays, a blank where there is no caption, so the tiles stay level.
        const QList<QQuickItem *> labels = childrenOfType(tile->parentItem(), "VyLabel");
        ASSERT_EQ(labels.size(), 1);
        EXPECT_FALSE(labels.first()->property("text").toString().isEmpty());
        EXPECT_EQ(labels.first()->height(), double(scene.metric("lineCaption")));
        if (captionY < 0)
            captionY = scene.rect(labels.first()).y();
        EXPECT_EQ(scene.rect(labels.first()).y(), captionY) << "level " << level;
    }
    const QStringList names = {QStringLiteral("More space"), QStringLiteral("Default"), QStringLiteral("Text size 3"),
                               QStringLiteral("Larger text")};
    for (int level = 0; level <= 3; ++level)
        EXPECT_EQ(accessibleName(scene.item(QStringLiteral("zoom.%1").arg(level))), names[level]);
}

TEST_F(WinuiComponents, PresetsWithoutCaptionsAreNamedByTheirSize)
{
    WinuiScene scene(R"(
        Row {
            Repeater {
                model: 4
                VySize { required property int index; level: index; a11yId: "zoom." + index }
            }
        })");
    for (int level = 0; level <= 3; ++level)
        EXPECT_EQ(accessibleName(scene.item(QStringLiteral("zoom.%1").arg(level))),
                  QStringLiteral("Text size %1").arg(level + 1));
}

TEST_F(WinuiComponents, TheSliderCoreGrowsUnderThePointerAndShrinksWhilePressed)
{
    WinuiScene scene(R"(
        property int model: 40
        property int asked: -1
        VySlider { x: 8; y: 8; width: 300; a11yId: "level"; level: model; onMoved: (want) => asked = want })");
    QQuickItem *level = scene.item(QStringLiteral("level"));
    ASSERT_NE(level, nullptr);
    QQuickItem *slider = nullptr;
    for (QQuickItem *child : level->findChildren<QQuickItem *>())
        slider = slider ? slider : child->inherits("QQuickSlider") ? child : nullptr;
    ASSERT_NE(slider, nullptr);
    QQuickItem *core = scene.item(QStringLiteral("core"));
    ASSERT_NE(core, nullptr);
    auto *handle = slider->property("handle").value<QQuickItem *>();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(slider->property("value").toReal(), 40.0);
    EXPECT_EQ(handle->width(), double(scene.metric("knobSize")));
    EXPECT_EQ(core->width(), double(scene.metric("knobCore")));
    scene.moveTo(handle);
    EXPECT_TRUE(waitFor([&] { return core->width() == scene.metric("knobCoreHover"); })) << core->width();
    scene.press(handle);
    EXPECT_TRUE(waitFor([&] { return core->width() == scene.metric("knobCorePressed"); })) << core->width();

    // A drag asks for a level; after the release the slider shows the model's answer.
    const QRectF groove = scene.rect(slider);
    QMouseEvent drag(QEvent::MouseMove, QPointF(groove.x() + 0.7 * groove.width(), groove.center().y()),
                     QPointF(groove.x() + 0.7 * groove.width(), groove.center().y()), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(scene.window(), &drag);
    EXPECT_GT(scene.window()->property("asked").toInt(), 40);
    scene.window()->setProperty("model", 65);
    QMouseEvent up(QEvent::MouseButtonRelease, drag.position(), drag.globalPosition(), Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
    QCoreApplication::sendEvent(scene.window(), &up);
    EXPECT_EQ(slider->property("value").toReal(), 65.0);
    scene.window()->setProperty("model", 20);
    EXPECT_EQ(slider->property("value").toReal(), 20.0) << "bound to the model again";
}

TEST_F(WinuiComponents, ASwitchIsFortyByTwentyAndWaitsForTheModel)
{
    WinuiScene scene(R"(
        property int asks: 0
        VySwitch { x: 8; y: 8; a11yId: "share"; on: false; onRequested: (want) => { if (want) asks++ } })");
    QQuickItem *toggle = scene.item(QStringLiteral("share"));
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->width(), 40.0);
    EXPECT_EQ(toggle->height(), 20.0);
    scene.click(toggle);
    EXPECT_EQ(scene.window()->property("asks").toInt(), 1);
    EXPECT_FALSE(toggle->property("checked").toBool()) << "the model refused";
    toggle->setProperty("on", true);
    EXPECT_TRUE(toggle->property("checked").toBool());
}

TEST_F(WinuiComponents, AGlyphTheSkinLacksShowsItsPictureOrNothingInItsSquare)
{
    WinuiScene scene(R"(
        Row {
            VyGlyph { objectName: "known"; name: "settings"; src: "qrc:/ic_gear.png"; size: 20 }
            VyGlyph { objectName: "picture"; name: "no such glyph"; src: "qrc:/ic_gear.png"; size: 20 }
            VyGlyph { objectName: "nothing"; name: "no such glyph"; size: 20 }
        })");
    const struct {
        const char *glyph;
        const char *source;
    } rows[] = {{"known", "image://glyph/"}, {"picture", "qrc:/ic_gear.png"}, {"nothing", nullptr}};
    for (const auto &row : rows) {
        QQuickItem *glyph = scene.item(QLatin1String(row.glyph));
        ASSERT_NE(glyph, nullptr);
        EXPECT_EQ(glyph->width(), 20.0) << row.glyph;
        EXPECT_EQ(glyph->height(), 20.0) << row.glyph;
        const QList<QQuickItem *> images = childrenOfType(glyph, "QQuickImage");
        ASSERT_EQ(images.size(), 1);
        const QString source = images.first()->property("source").toUrl().toString();
        if (row.source) {
            EXPECT_TRUE(source.startsWith(QLatin1String(row.source))) << row.glyph << ": " << source.toStdString();
            EXPECT_TRUE(images.first()->isVisible()) << row.glyph;
        } else {
            EXPECT_FALSE(images.first()->isVisible()) << row.glyph;
        }
        for (QQuickItem *text : childrenOfType(glyph, "QQuickText"))
            EXPECT_FALSE(text->isVisible()) << row.glyph << ": no icon font here draws the character";
    }
}

TEST_F(WinuiComponents, TheCaptionsCloseAsksAndLightsRedUnderThePointer)
{
    WinuiScene scene(R"(
        property int closes: 0
        VyCaption { width: 360; window: Window.window; title: "Halvorne Vare"; a11yId: "dlg.caption"; onClosed: closes++ })");
    QQuickItem *caption = scene.item(QStringLiteral("dlg.caption"));
    QQuickItem *close = scene.item(QStringLiteral("dlg.caption.close"));
    ASSERT_TRUE(caption && close);
    EXPECT_EQ(caption->height(), 32.0);
    EXPECT_EQ(scene.rect(close), QRectF(360 - 46, 0, 46, 32));
    EXPECT_EQ(accessibleName(close), QStringLiteral("Close"));

    scene.moveTo(close);
    const QColor red = scene.colour("closeHover");
    QImage picture;
    ASSERT_TRUE(waitFor([&] {
        picture = scene.grab();
        return near(picture.pixelColor(360 - 46 + 2, 2), red);
    }));
    // The red has almost no green: any green in the button is the white mark laid over it.
    int white = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 360 - 46; x < 360; ++x)
            white += picture.pixelColor(x, y).green() > 160 ? 1 : 0;
    EXPECT_GT(white, 6) << "the mark is white over the red";

    scene.click(close);
    EXPECT_EQ(scene.window()->property("closes").toInt(), 1);
    EXPECT_EQ(scene.backend()->property("drags").toInt(), 0) << "the close button is not a drag region";
    scene.press(caption);
    scene.release(caption);
    EXPECT_EQ(scene.backend()->property("drags").toInt(), 1) << "the bar hands the move to the system";
    EXPECT_TRUE(scene.window()->isVisible()) << "closing is the window owner's business";
}

// A skin on a build before 10240 leaves the title bar to the system: its height metric is 0.
[[noreturn]] void oldShellCaptionCase()
{
    winshim::setWindowsBuild(9600);
    startProcess();
    bool ok = false;
    double height = -1;
    {
        WinuiScene scene(R"(ColumnLayout { width: 200; VyCaption { objectName: "bar"; title: "Halvorne Vare" } })");
        QQuickItem *bar = scene.window() ? findItem(scene.window()->contentItem(), QStringLiteral("bar")) : nullptr;
        height = bar ? bar->height() : -1;
        ok = bar && !bar->isVisible() && bar->height() == 0 && scene.metric("captionHeight") == 0;
    }
    if (!ok)
        std::fprintf(stderr, "FAILED: caption height %g\n", height);
    std::_Exit(ok ? 0 : 1);
}

TEST(WinuiCaption, IsHiddenWhereTheSystemDrawsTheTitleBar)
{
    SKIP_UNDER_EMULATION("the case runs in a fresh copy of the test program");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(oldShellCaptionCase(), ::testing::ExitedWithCode(0), "");
}

TEST_F(WinuiComponents, TheConnectionCardShowsOutsideValuesAsText)
{
    WinuiScene scene(R"(
        ColumnLayout {
            width: 360
            VyIntro { objectName: "named"; address: "10.0.0.2"; hostname: "<i>x</i>" }
            VyIntro { objectName: "unnamed"; supported: false }
            VyIntro { objectName: "compat"; address: "a&b"; port: 5901; compat: true }
        })", Scheme::dark, QSize(360, 720));
    const auto texts = [&](const char *name) {
        QStringList found;
        const QList<QQuickItem *> labels = scene.item(QLatin1String(name))->findChildren<QQuickItem *>();
        for (QQuickItem *label : labels)
            if (QString::fromLatin1(label->metaObject()->className()).startsWith(QLatin1String("Vy")) && label->isVisible())
                found.append(label->property("text").toString());
        return found.join(QLatin1Char('|'));
    };
    const QString named = texts("named");
    EXPECT_TRUE(named.contains(QLatin1String("<b>&lt;i&gt;x&lt;/i&gt;</b>"))) << named.toStdString();
    EXPECT_TRUE(named.contains(QLatin1String("Not shown? Try address 10.0.0.2"))) << named.toStdString();
    const QString unnamed = texts("unnamed");
    EXPECT_TRUE(unnamed.contains(QLatin1String("and enter address</font> <b>localhost</b>"))) << unnamed.toStdString();
    EXPECT_FALSE(unnamed.contains(QLatin1String("Not shown?"))) << "no footnote without support";
    const QString compat = texts("compat");
    EXPECT_TRUE(compat.contains(QLatin1String("<b>a&amp;b:5901</b>"))) << compat.toStdString();
    EXPECT_TRUE(compat.contains(QLatin1String("Connect VNC Client"))) << compat.toStdString();
}

TEST_F(WinuiComponents, ARowNamesItsControlUnlessTheControlHasAName)
{
    WinuiScene scene(R"(
        ColumnLayout {
            width: 360
            VyRow { objectName: "share"; title: "Clipboard synchronisation"; a11yId: "adv.clipboard"; VySwitch { objectName: "plain" } }
            VyRow { title: "Port"; VySwitch { objectName: "named"; a11yName: "Own name"; a11yId: "own.id" } }
            VyRow { objectName: "leads"; title: "Opens something else"; desc: "A row that leads somewhere."; clickable: true }
        })");
    QQuickItem *plain = scene.item(QStringLiteral("plain"));
    QQuickItem *row = scene.item(QStringLiteral("share"));
    ASSERT_TRUE(plain && row);
    EXPECT_EQ(plain->property("a11yName").toString(), QStringLiteral("Clipboard synchronisation"));
    EXPECT_EQ(plain->property("a11yId").toString(), QStringLiteral("adv.clipboard"));
    row->setProperty("title", QStringLiteral("Shared clipboard"));
    EXPECT_EQ(plain->property("a11yName").toString(), QStringLiteral("Shared clipboard"));
    QQuickItem *named = scene.item(QStringLiteral("named"));
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->property("a11yName").toString(), QStringLiteral("Own name"));
    EXPECT_EQ(named->property("a11yId").toString(), QStringLiteral("own.id"));

    QQuickItem *leads = scene.item(QStringLiteral("leads"));
    ASSERT_NE(leads, nullptr);
    EXPECT_EQ(leads->height(), double(scene.metric("cardHeight")));
    EXPECT_EQ(accessibleName(leads), QStringLiteral("Opens something else"));
}

} // namespace
