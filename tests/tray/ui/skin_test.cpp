// The Skin objects: the scheme each follow mode takes, the accent ramp, the build-dependent close
// red, high contrast, the change test, palettes pushed into windows and the live rebuild after an
// edit of the theme key. The window material and the Windows build are learned once per process, so
// the cases that need another build or high contrast run in a fresh copy of the test program.
#include "tray/ui/Contrast.h"
#include "tray/ui/GraphicsBackend.h"
#include "tray/ui/Skin.h"

#include "tests/support/Emulation.h"
#include "tests/tray/ui/support/UiTestSupport.h"
#include "tests/winshim/support/ScopedMachine.h"
#include "winshim/base/ShimControl.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QQuickWindow>

#include <cstdio>
#include <cstdlib>

using winshim::Json;

namespace {

const char accentPath[] = "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Accent";

// Entries 0 (lightest) to 6 (darkest) and an eighth that is never read: 28 bytes with their fourth
// bytes.
const QColor ramp[] = {QColor(240, 230, 220), QColor(200, 190, 180), QColor(160, 150, 140), QColor(120, 110, 100),
                       QColor(80, 70, 60),    QColor(50, 40, 30),    QColor(20, 10, 5)};

Json rampBytes(bool rising)
{
    Json bytes = Json::array();
    for (int i = 0; i < 7; ++i) {
        const QColor entry = rising && i == 5 ? ramp[1] : ramp[i];
        bytes.insert(bytes.end(), {entry.red(), entry.green(), entry.blue(), 0});
    }
    return bytes;
}

std::string machineWith(int appsLight, int systemLight, const Json &extra = Json::object())
{
    Json machine = {
        {"registry", {{themePath, {{"AppsUseLightTheme", appsLight}, {"SystemUsesLightTheme", systemLight}}}}}};
    machine.update(extra);
    return machine.dump();
}

QColor token(const Skin &skin, const char *name)
{
    return skin.color().value(QLatin1String(name)).value<QColor>();
}

QObject *quickPalette(QQuickWindow &window)
{
    return window.property("palette").value<QObject *>();
}

QColor paletteWindow(QQuickWindow &window)
{
    return quickPalette(window)->property("window").value<QColor>();
}

// Keeps the application palette of the test program as it was: a root "winui" skin replaces it.
struct KeptPalette {
    QPalette saved = QGuiApplication::palette();
    ~KeptPalette() { QGuiApplication::setPalette(saved); }
};

[[noreturn]] void finish(bool ok, const QString &what)
{
    if (!ok)
        std::fprintf(stderr, "FAILED: %s\n", qPrintable(what));
    std::_Exit(ok ? 0 : 1);
}

TEST(Skin, WhatEachSkinAndFollowModeShows)
{
    startUiTestProcess();
    KeptPalette kept;
    // Without a Direct3D device the tray draws with the software scene graph: no translucent windows.
    // The device is probed once per process, so the path is asked for by its name.
    ScopedMachine machine(machineWith(1, 0, {{"faults", {{"d3d11.dll", {{"missing", true}}}}}}));
    GraphicsBackend::choose(QStringLiteral("raster"));
    const Skin macApp(SkinDefs::mac(), Skin::app);
    const Skin macShell(SkinDefs::mac(), Skin::shell);
    const Skin macNight(SkinDefs::mac(), Skin::night);
    for (const Skin *skin : {&macApp, &macShell, &macNight}) {
        EXPECT_TRUE(skin->dark()) << "mac has no light scheme, follow " << skin->follow();
        EXPECT_EQ(skin->material(), QStringLiteral("solid"));
        EXPECT_EQ(skin->textRenderType(), 1);
        EXPECT_EQ(skin->surfaceFill(), token(*skin, "surface"));
        EXPECT_EQ(skin->metric().value(QStringLiteral("surfaceRadius")), 0);
    }
    EXPECT_EQ(macApp.family(), QStringLiteral("mac"));
    EXPECT_TRUE(macApp.iconFont().isEmpty());

    const Skin winuiApp(SkinDefs::winui(), Skin::app);
    const Skin winuiShell(SkinDefs::winui(), Skin::shell);
    const Skin winuiNight(SkinDefs::winui(), Skin::night);
    EXPECT_FALSE(winuiApp.dark()) << "AppsUseLightTheme 1";
    EXPECT_TRUE(winuiShell.dark()) << "SystemUsesLightTheme 0";
    EXPECT_TRUE(winuiNight.dark());
    EXPECT_EQ(token(winuiApp, "surface"), QColor(QStringLiteral("#F3F3F3")));
    EXPECT_EQ(winuiApp.family(), QStringLiteral("winui"));
    EXPECT_EQ(winuiApp.material(), QStringLiteral("acrylic"));
    EXPECT_EQ(winuiApp.textRenderType(), 0);
    EXPECT_EQ(winuiApp.windowFill(), token(winuiApp, "surface")) << "no translucent windows on this path";
    EXPECT_EQ(winuiShell.surfaceFill(), QColor(QStringLiteral("#F2202020")));
    EXPECT_EQ(winuiNight.metric().value(QStringLiteral("surfaceRadius")), 0) << "the definition holds 8";
    EXPECT_EQ(winuiNight.metric().size(), 117);
    EXPECT_EQ(winuiNight.iconFont(), QStringLiteral("Segoe Fluent Icons"));
    EXPECT_EQ(token(winuiNight, "closeHover"), QColor(QStringLiteral("#C42B1C"))) << "build 22631";
    EXPECT_EQ(winuiNight.tintedImage(QStringLiteral("ic_gear"), Qt::black),
              QStringLiteral("image://glyph/picture/ic_gear/ff000000"));
    EXPECT_EQ(winuiNight.glyphCodepoints().size(), 23);
    EXPECT_EQ(Skin::rootSkin(), &winuiApp);
    EXPECT_EQ(Skin::popupSkin(), &winuiShell);
}

TEST(Skin, ThePointersFollowTheLastSkinOfTheirModeAndClearWithIt)
{
    startUiTestProcess();
    KeptPalette kept;
    ScopedMachine machine(machineWith(0, 0));
    {
        const Skin root(SkinDefs::mac(), Skin::app);
        EXPECT_EQ(Skin::popupSkin(), &root) << "no popup skin: the root stands in";
        {
            const Skin popup(SkinDefs::mac(), Skin::shell);
            EXPECT_EQ(Skin::popupSkin(), &popup);
        }
        EXPECT_EQ(Skin::popupSkin(), &root);
    }
    EXPECT_EQ(Skin::rootSkin(), nullptr);
    EXPECT_EQ(Skin::popupSkin(), nullptr);
}

TEST(Skin, TheShellAccentRampPicksAnEntryPerScheme)
{
    startUiTestProcess();
    ScopedMachine machine(machineWith(0, 0, {{"registry", {{accentPath, {{"AccentPalette", rampBytes(false)}}}}}}));
    machine.edit([](Json &m) { m["registry"][themePath] = {{"SystemUsesLightTheme", 0}}; });
    Skin dark(SkinDefs::winui(), Skin::shell);
    EXPECT_EQ(token(dark, "accent"), ramp[1]);
    EXPECT_EQ(token(dark, "trackFill"), ramp[1]);
    machine.edit([](Json &m) { m["registry"][themePath]["SystemUsesLightTheme"] = 1; });
    Skin light(SkinDefs::winui(), Skin::shell);
    EXPECT_FALSE(light.dark());
    EXPECT_EQ(token(light, "accent"), ramp[4]);
    EXPECT_EQ(token(light, "trackFill"), ramp[4]);
    EXPECT_EQ(token(light, "textOnAccent"), QColor(QStringLiteral("#FFFFFF"))) << "the light table's own";
}

TEST(Skin, WithoutARampTheAccentItselfAndItsOwnTextsArePainted)
{
    startUiTestProcess();
    KeptPalette kept;
    ScopedMachine machine(machineWith(0, 0, {{"registry", {{accentPath, {{"AccentPalette", rampBytes(true)}}}}}}));
    machine.edit([](Json &m) { m["registry"][themePath] = {{"SystemUsesLightTheme", 0}}; });
    const QColor custom(20, 40, 60);
    QPalette palette = QGuiApplication::palette();
    palette.setColor(QPalette::Highlight, custom);
    QGuiApplication::setPalette(palette);
    const QString warning = QStringLiteral(" W skin       the shell has no accent palette; painting with the accent "
                                           "itself in both schemes");
    const int before = recordsEndingWith(warning);
    const Skin night(SkinDefs::winui(), Skin::night);
    EXPECT_EQ(recordsEndingWith(warning), before + 1);
    EXPECT_TRUE(night.dark());
    EXPECT_EQ(token(night, "accent"), custom);
    EXPECT_EQ(token(night, "trackFill"), custom);
    // A dark accent takes the light table's texts, even in the dark scheme.
    EXPECT_EQ(token(night, "textOnAccent"), QColor(QStringLiteral("#FFFFFF")));
    EXPECT_EQ(token(night, "textOnAccentSecondary"), QColor(QStringLiteral("#B3FFFFFF")));
    EXPECT_EQ(token(night, "textOnAccentDisabled"), QColor(QStringLiteral("#FFFFFF")));

    palette.setColor(QPalette::Highlight, QColor(250, 240, 200));
    QGuiApplication::setPalette(palette);
    const Skin lightAccent(SkinDefs::winui(), Skin::night);
    EXPECT_EQ(token(lightAccent, "textOnAccent"), QColor(QStringLiteral("#000000"))) << "a light accent, dark texts";

    // Qt's default highlight is dark by its luma, yet white on it reads at 3.69:1 only: the texts are
    // the ones that read best on the accent, in both schemes.
    const QColor midBlue(48, 140, 198);
    palette.setColor(QPalette::Highlight, midBlue);
    QGuiApplication::setPalette(palette);
    for (const bool light : {false, true}) {
        machine.edit([light](Json &m) { m["registry"][themePath]["SystemUsesLightTheme"] = light ? 1 : 0; });
        const Skin popup(SkinDefs::winui(), Skin::shell);
        EXPECT_EQ(token(popup, "accent"), midBlue) << light;
        EXPECT_GE(contrastRatio(token(popup, "textOnAccent"), midBlue), readableRatio) << light;
    }
}

TEST(Skin, ARefreshWithNothingChangedIsSilent)
{
    startUiTestProcess();
    ScopedMachine machine(machineWith(0, 0));
    Skin skin(SkinDefs::winui(), Skin::shell);
    int changes = 0;
    QObject::connect(&skin, &Skin::changed, [&] { ++changes; });
    skin.refresh();
    skin.refresh();
    EXPECT_EQ(changes, 0);
    machine.edit([](Json &m) { m["registry"][themePath]["SystemUsesLightTheme"] = 1; });
    skin.refresh();
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(skin.dark());
}

TEST(Skin, HtmlLaysTranslucentColoursOverTheSurface)
{
    startUiTestProcess();
    SkinDefs::Definition blackSurface;
    blackSurface.name = QStringLiteral("probe");
    blackSurface.darkColors.insert(QStringLiteral("surface"), QColor(0, 0, 0));
    const Skin skin(blackSurface, Skin::night);
    EXPECT_EQ(skin.html(QColor(QStringLiteral("#80FF0000"))), QStringLiteral("#800000"));
    EXPECT_EQ(skin.html(QColor(QStringLiteral("#FF00FF00"))), QStringLiteral("#00ff00"));
    EXPECT_EQ(blendOver(QColor(0, 0, 255, 0), QColor(255, 0, 0, 0)), QColor(0, 0, 255)) << "base alpha unused";
    EXPECT_EQ(blendOver(Qt::white, QColor(0, 0, 0, 255)), QColor(0, 0, 0));
    EXPECT_FALSE(skin.colour("tint").isValid()) << "a missing token is an invalid colour";
    EXPECT_EQ(skin.surfaceFill(), QColor(0, 0, 0)) << "solid: the surface";
    SkinDefs::Definition noTint = blackSurface;
    noTint.material = 2;
    const Skin translucent(noTint, Skin::night);
    EXPECT_EQ(translucent.material(), QStringLiteral("acrylic"));
    EXPECT_FALSE(translucent.surfaceFill().isValid()) << "a material without a tint token";
}

TEST(Skin, TheWinuiPopupSkinAndEveryMacSkinPushAPaletteIntoTheirWindows)
{
    startUiTestProcess();
    KeptPalette kept;
    ScopedMachine machine(machineWith(0, 1));
    const QColor marker(1, 2, 3);
    QQuickWindow window;
    quickPalette(window)->setProperty("window", marker);

    // The style's own controls in a "mac" window take the dark skin's colours, not the style's light
    // defaults, and so does the application.
    Skin macShell(SkinDefs::mac(), Skin::shell);
    macShell.attachWindow(&window);
    EXPECT_EQ(paletteWindow(window), QColor(30, 30, 32));
    EXPECT_EQ(quickPalette(window)->property("buttonText").value<QColor>(),
              blendOver(token(macShell, "surface"), token(macShell, "text")));
    {
        Skin macRoot(SkinDefs::mac(), Skin::app);
        EXPECT_EQ(QGuiApplication::palette().color(QPalette::Window), QColor(30, 30, 32))
            << "the root mac skin set the application palette";
    }
    quickPalette(window)->setProperty("window", marker);
    Skin winuiRoot(SkinDefs::winui(), Skin::app);
    winuiRoot.attachWindow(&window);
    EXPECT_EQ(paletteWindow(window), marker) << "the root's windows take the application palette";
    EXPECT_EQ(QGuiApplication::palette().color(QPalette::Window), QColor(QStringLiteral("#202020")))
        << "the root winui skin set the application palette";

    Skin popup(SkinDefs::winui(), Skin::shell);
    EXPECT_FALSE(popup.dark());
    popup.attachWindow(&window);
    EXPECT_EQ(paletteWindow(window), QColor(QStringLiteral("#F3F3F3")));
    EXPECT_EQ(quickPalette(window)->property("windowText").value<QColor>(),
              popup.applyPalette().color(QPalette::WindowText));
    QObject *disabled = quickPalette(window)->property("disabled").value<QObject *>();
    ASSERT_NE(disabled, nullptr);
    EXPECT_EQ(disabled->property("text").value<QColor>(),
              blendOver(token(popup, "surface"), token(popup, "textDisabled")));

    // A second attachment pushes again; a rebuild pushes once more to every window still alive.
    quickPalette(window)->setProperty("window", marker);
    popup.attachWindow(&window);
    EXPECT_EQ(paletteWindow(window), QColor(QStringLiteral("#F3F3F3")));
    quickPalette(window)->setProperty("window", marker);
    machine.edit([](Json &m) { m["registry"][themePath]["SystemUsesLightTheme"] = 0; });
    popup.refresh();
    EXPECT_EQ(paletteWindow(window), QColor(QStringLiteral("#202020")));
    popup.attachWindow(nullptr);
}

TEST(Skin, ApplyPaletteDescribesTheSkin)
{
    startUiTestProcess();
    ScopedMachine machine(machineWith(0, 0));
    const Skin skin(SkinDefs::winui(), Skin::night);
    const QPalette palette = skin.applyPalette();
    const QColor surface = token(skin, "surface");
    EXPECT_EQ(palette.color(QPalette::Window), surface);
    EXPECT_EQ(palette.color(QPalette::ToolTipBase), surface);
    EXPECT_EQ(palette.color(QPalette::Highlight), token(skin, "accent"));
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        EXPECT_EQ(palette.color(group, QPalette::Mid), blendOver(surface, token(skin, "divider"))) << group;
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::Text), blendOver(surface, token(skin, "text")));
    EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::Text), blendOver(surface, token(skin, "textDisabled")));
    EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::Window), surface);
}

TEST(Skin, TheAccentFaceKeepsItsWordsReadableInEveryShadeOfTheStyle)
{
    startUiTestProcess();
    KeptPalette kept;
    ScopedMachine machine(machineWith(0, 0));
    struct Case {
        const char *name;
        QColor desktopAccent;
    };
    // Qt's own default highlight, a light accent and one dark enough already.
    const Case cases[] = {{"Qt's default", QColor(48, 140, 198)}, {"light", QColor(120, 200, 255)},
                          {"dark", QColor(0, 60, 140)}};
    for (const Case &c : cases) {
        QPalette palette = QGuiApplication::palette();
        palette.setColor(QPalette::Highlight, c.desktopAccent);
        QGuiApplication::setPalette(palette);
        const Skin skin(SkinDefs::mac(), Skin::night);
        const QColor face = skin.accentFace();
        const QColor words = token(skin, "textOnAccent");
        for (const QColor &shade : {face.lighter(118), face, face.darker(110)})
            EXPECT_GE(contrastRatio(words, shade), readableRatio) << c.name << " " << shade.name().toStdString();
        if (contrastRatio(words, c.desktopAccent.lighter(118)) >= readableRatio) {
            EXPECT_EQ(face, c.desktopAccent) << c.name << ": a readable accent is kept";
        }
    }
}

// The tests draw with the project's own fonts only (tests/fonts/fonts.conf), whatever else the machine
// has installed: the default family and every family the skins name but lack come out as DejaVu Sans.
// A weight between two faces takes the nearer one, so 600 is drawn bold: the family has no semibold.
TEST(Skin, TheTestsDrawWithTheProjectsFontsOnly)
{
    startUiTestProcess();
    // Qt lists the generic names beside the fonts.
    const QStringList carried = {QStringLiteral("DejaVu Sans"),          QStringLiteral("DejaVu Sans Condensed"),
                                 QStringLiteral("DejaVu Sans Mono"),     QStringLiteral("DejaVu Serif"),
                                 QStringLiteral("DejaVu Serif Condensed"), QStringLiteral("DejaVu Math TeX Gyre"),
                                 QStringLiteral("Sans Serif"),           QStringLiteral("Serif"),
                                 QStringLiteral("Monospace")};
    for (const QString &family : QFontDatabase::families())
        EXPECT_TRUE(carried.contains(family)) << family.toStdString();
    EXPECT_EQ(QFontInfo(QFont()).family(), QStringLiteral("DejaVu Sans"));
    // Every role of both skins, whatever its weight, in a sans face: none falls to the mathematics one.
    // The mac skin's words take the condensed face it names.
    const QStringList sans = {QStringLiteral("DejaVu Sans"), QStringLiteral("DejaVu Sans Condensed")};
    for (const SkinDefs::Definition *definition : {&SkinDefs::mac(), &SkinDefs::winui()}) {
        for (auto role = definition->type.cbegin(); role != definition->type.cend(); ++role)
            EXPECT_TRUE(sans.contains(QFontInfo(role.value()).family())) << role.key().toStdString();
    }
    EXPECT_EQ(QFontInfo(SkinDefs::mac().type.value(QStringLiteral("body"))).family(), sans[1]);
}

TEST(SkinLive, AnEditOfTheThemeKeyRebuildsTheSkinsThatFollowIt)
{
    startUiTestProcess();
    KeptPalette kept;
    ScopedMachine machine(machineWith(0, 0));
    Skin appSkin(SkinDefs::winui(), Skin::app);
    Skin shellSkin(SkinDefs::winui(), Skin::shell);
    int shellChanges = 0;
    QObject::connect(&shellSkin, &Skin::changed, [&] { ++shellChanges; });
    const QString shellLine = QStringLiteral(" I skin       the desktop changed, rebuilding the light shell skin");
    const QString appLine = QStringLiteral(" I skin       the desktop changed, rebuilding the light app skin");
    const int shellBefore = recordsEndingWith(shellLine);
    const int appBefore = recordsEndingWith(appLine);

    machine.edit([](Json &m) { m["registry"][themePath]["SystemUsesLightTheme"] = 1; });
    EXPECT_TRUE(waitFor([&] { return !shellSkin.dark(); }));
    spin(300);
    EXPECT_EQ(recordsEndingWith(shellLine), shellBefore + 1);
    EXPECT_EQ(shellChanges, 1);
    EXPECT_TRUE(appSkin.dark()) << "the apps' setting did not change";
    EXPECT_EQ(QGuiApplication::palette().color(QPalette::Window), QColor(QStringLiteral("#202020")));

    machine.edit([](Json &m) { m["registry"][themePath]["AppsUseLightTheme"] = 1; });
    EXPECT_TRUE(waitFor([&] { return !appSkin.dark(); }));
    EXPECT_EQ(recordsEndingWith(appLine), appBefore + 1);
    EXPECT_EQ(QGuiApplication::palette().color(QPalette::Window), QColor(QStringLiteral("#F3F3F3")));
}

// A skin of each kind on the given build.
[[noreturn]] void buildCase(DWORD build)
{
    winshim::setWindowsBuild(build);
    startUiTestProcess();
    ScopedMachine machine(machineWith(0, 0));
    const Skin shell(SkinDefs::winui(), Skin::shell);
    const Skin night(SkinDefs::winui(), Skin::night);
    const Skin macNight(SkinDefs::mac(), Skin::night);
    const bool oldShell = build < 10240;
    const bool oldRed = build < 22000;
    const QColor hover = oldRed ? QColor(232, 17, 35) : QColor(QStringLiteral("#C42B1C"));
    const QColor pressed = oldRed ? QColor(241, 112, 122) : QColor(QStringLiteral("#E6C42B1C"));
    const bool ok = shell.dark() == !oldShell && token(night, "closeHover") == hover
        && token(night, "closePressed") == pressed
        && token(macNight, "closeHover") == SkinDefs::mac().darkColors.value(QStringLiteral("closeHover"));
    finish(ok,
           QStringLiteral("build %1: shell dark %2, closeHover %3")
               .arg(build)
               .arg(shell.dark())
               .arg(token(night, "closeHover").name(QColor::HexArgb)));
}

TEST(SkinBuilds, OldShellsAreLightAndOldCloseButtonsRed)
{
    SKIP_UNDER_EMULATION("each case runs in a fresh copy of the test program");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (DWORD build : {9600u, 10240u, 21999u, 22000u})
        EXPECT_EXIT(buildCase(build), ::testing::ExitedWithCode(0), "") << build;
}

// Looking a codepoint up in the fonts leaves fontconfig's caches behind: a fresh copy that ends
// without the leak check.
[[noreturn]] void glyphCase()
{
    startUiTestProcess();
    ScopedMachine machine(machineWith(0, 0));
    const Skin winui(SkinDefs::winui(), Skin::night);
    const Skin mac(SkinDefs::mac(), Skin::night);
    const QString outline = winui.glyphSource(QStringLiteral("settings"), Qt::white);
    const bool ok = outline == QStringLiteral("image://glyph/E713/ffffffff")
        && winui.glyphSource(QStringLiteral("no such glyph"), Qt::white).isEmpty()
        && mac.glyphSource(QStringLiteral("fit"), Qt::white).isEmpty();
    finish(ok, outline);
}

TEST(SkinBuilds, GlyphSourcesAreOutlinesWhereNoIconFontDraws)
{
    SKIP_UNDER_EMULATION("each case runs in a fresh copy of the test program");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(glyphCase(), ::testing::ExitedWithCode(0), "");
}

[[noreturn]] void highContrastCase()
{
    startUiTestProcess();
    ScopedMachine machine(machineWith(0, 0, {{"highContrast", true}}));
    QPalette palette = QGuiApplication::palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, QColor(10, 10, 10));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(100, 100, 100));
    palette.setColor(QPalette::Highlight, QColor(0, 0, 200));
    palette.setColor(QPalette::Button, QColor(230, 230, 230));
    QGuiApplication::setPalette(palette);
    Skin skin(SkinDefs::mac(), Skin::night);
    int changes = 0;
    QObject::connect(&skin, &Skin::changed, [&] { ++changes; });
    skin.refresh();
    const bool ok = skin.highContrast() && !skin.dark() && token(skin, "text") == QColor(10, 10, 10)
        && token(skin, "divider") == QColor(10, 10, 10) && token(skin, "accent") == QColor(0, 0, 200)
        && token(skin, "closeHover") == QColor(0, 0, 200) && token(skin, "surface") == QColor(Qt::white)
        && token(skin, "fill") == QColor(230, 230, 230) && token(skin, "textDisabled") == QColor(100, 100, 100)
        && token(skin, "statusIdle") == QColor(100, 100, 100) && token(skin, "mistGlow") == QColor(0, 0, 0, 0)
        && changes == 1;
    finish(ok,
           QStringLiteral("dark %1 text %2 glow %3 changes %4")
               .arg(skin.dark())
               .arg(token(skin, "text").name())
               .arg(token(skin, "mistGlow").name(QColor::HexArgb))
               .arg(changes));
}

TEST(SkinBuilds, HighContrastTakesTheUsersColoursAndTheirLightness)
{
    SKIP_UNDER_EMULATION("each case runs in a fresh copy of the test program");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(highContrastCase(), ::testing::ExitedWithCode(0), "");
}

// The compositor refusing the material the skin asked for: the window gets a solid surface and the
// skin rebuilds around it.
[[noreturn]] void refusedMaterialCase()
{
    const Json refusal = {{"DwmSetWindowAttribute", {{"result", int32_t(0x80070057)}}}};
    ScopedMachine machine(machineWith(0, 0, {{"windowsBuild", 22621}, {"faults", refusal}}));
    startUiTestProcess();
    Skin skin(SkinDefs::winui(), Skin::app);
    int changes = 0;
    QObject::connect(&skin, &Skin::changed, [&] { ++changes; });
    const QString asked = skin.material();
    QQuickWindow window;
    skin.attachWindow(&window);
    const bool ok = asked != QStringLiteral("solid") && skin.material() == QStringLiteral("solid")
        && skin.textRenderType() == 1 && skin.surfaceFill() == token(skin, "surface") && changes == 1
        && recordsEndingWith(QStringLiteral(" I skin       the desktop changed, rebuilding the dark app skin")) == 1;
    finish(ok,
           QStringLiteral("asked %1, got %2, %3 changes | %4")
               .arg(asked, skin.material())
               .arg(changes)
               .arg(logRecords().join(QLatin1Char('|'))));
}

TEST(SkinBuilds, ARefusedMaterialRebuildsTheSkinSolid)
{
    SKIP_UNDER_EMULATION("each case runs in a fresh copy of the test program");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(refusedMaterialCase(), ::testing::ExitedWithCode(0), "");
}

} // namespace
