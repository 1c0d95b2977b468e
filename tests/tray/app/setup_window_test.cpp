// The setup window built from the program's own QML on a real Tray: the step cards by phase and by
// the server's requirements, the port step, the background and the light, the completion gate with
// pictures that fail to load, and the panel following the step in work on a short screen.
#include "tests/support/EventWait.h"
#include "tests/tray/app/support/WindowTestProcess.h"
#include "tray/app/Tray.h"
#include "tray/base/Settings.h"
#include "tray/base/TrayLog.h"
#include "tray/ui/QmlEngineSetup.h"
#include "tray/ui/Skin.h"
#include "tray/ui/SkinDefs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QWheelEvent>

#include <functional>
#include <memory>

namespace {

// A Tray as "backend" and the dark skin, as the start-up gives the setup window.
struct SetupRun {
    Settings settings;
    Tray tray{(startWindowTestProcess("setup_window_test"), settings)};
    Skin skin{*SkinDefs::find(QStringLiteral("winui")), Skin::night};
    QQmlEngine engine;
    std::unique_ptr<QObject> root;

    explicit SetupRun(int requirements = 7, bool preview = false)
    {
        tray.setSetupPreview(preview);
        tray.setSetupRequirements(requirements);
        installSkinSelector(engine, QStringLiteral("winui"));
        engine.rootContext()->setContextProperty(QStringLiteral("backend"), &tray);
        engine.rootContext()->setContextProperty(QStringLiteral("skin"), &skin);
    }

    // A scene written here, resolved beside the program's own windows, in a shown window of its own
    // (layouts are laid out only in a window that draws).
    QObject *build(const QByteArray &qml)
    {
        QQmlComponent component(&engine);
        QByteArray item = qml;
        item.insert(item.indexOf('{') + 1, " id: item;");
        const QByteArray scene = "import QtQuick\nimport QtQuick.Window\nWindow { visible: true; width: 400; height: 1000;"
                                 " property Item scene: item\n" + item + "\n}";
        component.setData(scene, QUrl(QStringLiteral("qrc:/qml/SetupScene.qml")));
        root.reset(component.create());
        EXPECT_TRUE(root) << qPrintable(component.errorString());
        return root ? root->property("scene").value<QObject *>() : nullptr;
    }

    QObject *window(const QVariantMap &properties = {})
    {
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qml/Setup.qml")));
        root.reset(component.createWithInitialProperties(properties));
        EXPECT_TRUE(root) << qPrintable(component.errorString());
        return root.get();
    }

    QObject *find(const char *name) const { return root ? root->findChild<QObject *>(QLatin1String(name)) : nullptr; }
};

bool shown(const QObject *object)
{
    return object && object->property("visible").toBool();
}

bool shownChild(const QObject *parent, const char *name)
{
    return parent && shown(parent->findChild<QObject *>(QLatin1String(name)));
}

QObject *button(const QObject *step, const char *which)
{
    return step ? step->property(which).value<QObject *>() : nullptr;
}

TEST(SetupStepCard, EachPhaseShowsItsPartOfTheStep)
{
    struct Case {
        int phase;
        bool highlighted, complete, pulse, waitMark, action, retry, proceed, doneText, reached;
    };
    // Step 1: the wait for the server, then its ask, wait and done phases, then behind us. Before it is
    // reached its title is inactive as well as dim.
    const Case cases[] = {
        {0, false, false, false, false, false, false, false, false, false},
        {1, true, false, false, true, false, false, false, false, true},
        {2, true, false, true, false, true, false, false, false, true},
        {3, true, false, false, false, false, true, false, false, true},
        {4, true, true, false, false, false, false, true, true, true},
        {7, false, true, false, false, false, false, false, true, true},
    };
    SetupRun run;
    QObject *step = run.build("SetupStep { width: 262; basePhase: 2; waitPhase: 1; pulses: true; title: \"Screen Capture\";"
                              " description: \"Words\"; buttonText: \"OK\"; doneText: \"Access granted.\" }");
    ASSERT_TRUE(step);
    for (const Case &c : cases) {
        step->setProperty("phase", c.phase);
        SCOPED_TRACE(c.phase);
        EXPECT_EQ(step->property("highlighted").toBool(), c.highlighted);
        EXPECT_EQ(step->property("complete").toBool(), c.complete);
        EXPECT_EQ(step->property("pulse").toBool(), c.pulse);
        EXPECT_EQ(shownChild(step, "waitMark"), c.waitMark);
        EXPECT_EQ(shown(button(step, "actionButton")), c.action);
        EXPECT_EQ(shown(button(step, "retryButton")), c.retry);
        EXPECT_EQ(shown(button(step, "continueButton")), c.proceed);
        EXPECT_EQ(shownChild(step, "doneText"), c.doneText);
        EXPECT_EQ(shownChild(step, "check"), c.complete);
        const QObject *title = step->findChild<QObject *>(QStringLiteral("title"));
        ASSERT_TRUE(title);
        EXPECT_EQ(title->property("enabled").toBool(), c.reached);
        if (c.waitMark) {
            // The layout follows at the window's next frame.
            EXPECT_TRUE(waitFor([&] { return step->property("height").toDouble() >= 36 + 16 + 8 + 22 + 6; }))
                << "the mark takes its room";
        }
    }
    EXPECT_TRUE(waitFor([&] { return step->property("color").value<QColor>().alpha() == 0; })) << "no fill once behind us";
}

TEST(SetupStepCard, TheRequirementsChooseTheSteps)
{
    struct Case {
        int requirements;
        bool network, direct;
        int directNumber;
        const char *firstContinue;
    };
    const Case cases[] = {
        {1, false, false, 2, "Get Started"},
        {5, false, true, 2, "Continue"},
        {3, true, false, 3, "Continue"},
        {7, true, true, 3, "Continue"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.requirements);
        SetupRun run(c.requirements);
        run.tray.setSetupPhase(Tray::PhaseCapDone);
        ASSERT_TRUE(run.window());
        QObject *first = run.find("s1");
        EXPECT_TRUE(shown(first));
        EXPECT_EQ(shown(run.find("s2")), c.network);
        EXPECT_EQ(shown(run.find("s3")), c.direct);
        EXPECT_EQ(run.find("s3")->property("number").toInt(), c.directNumber);
        EXPECT_EQ(button(first, "continueButton")->property("text").toString(), QLatin1String(c.firstContinue));
        EXPECT_TRUE(shown(button(first, "continueButton")));
    }
}

TEST(SetupStepCard, AFailedKillShowsRetryAndTheCommand)
{
    SetupRun run;
    QObject *step = run.build("SetupPortConflict { width: 262; phase: 11; basePhase: 11; processName: \"Otterpine\";"
                              " processUser: \"you\"; killFailed: true; killCommand: \"taskkill /F /PID 4242\" }");
    ASSERT_TRUE(step);
    EXPECT_TRUE(shown(step));
    EXPECT_TRUE(shown(button(step, "retryButton")));
    EXPECT_TRUE(shownChild(step, "failedBlock"));
    EXPECT_TRUE(shownChild(step, "warningMark"));
    QObject *command = step->findChild<QObject *>(QStringLiteral("killCommand"));
    ASSERT_TRUE(command);
    EXPECT_EQ(command->property("text").toString(), QStringLiteral("taskkill /F /PID 4242"));
    EXPECT_EQ(command->property("color").value<QColor>(), QColor(QStringLiteral("#ff8800")));

    step->setProperty("killFailed", false);
    step->setProperty("killSuccess", true);
    EXPECT_FALSE(shownChild(step, "failedBlock"));
    EXPECT_FALSE(shown(button(step, "retryButton")));
    EXPECT_TRUE(shown(button(step, "continueButton")));
    EXPECT_EQ(button(step, "continueButton")->property("text").toString(), QStringLiteral("Continue"));
    step->setProperty("phase", 13);
    EXPECT_EQ(step->property("title").toString(), QStringLiteral("Successfully Started"));
    EXPECT_EQ(button(step, "continueButton")->property("text").toString(), QStringLiteral("Get Started"));
}

TEST(SetupArtwork, TheBackgroundIsTheNearestRung)
{
    const struct {
        int height;
        const char *picture;
    } rows[] = {{600, "700"},  {787, "700"},   {788, "875"},   {964, "875"},   {965, "1055"},
                {1000, "1055"}, {1080, "1055"}, {1234, "1055"}, {1235, "1415"}, {1300, "1415"}};
    SetupRun run;
    QObject *background = run.build("SetupBackground { width: 760 }");
    ASSERT_TRUE(background);
    for (const auto &row : rows) {
        background->setProperty("height", row.height);
        EXPECT_EQ(background->property("source").toString(), QStringLiteral("qrc:/setup-bg-%1.png").arg(row.picture))
            << row.height;
    }
}

TEST(SetupArtwork, TheSwellCrossFadesNeighbouringBlooms)
{
    const struct {
        double swell;
        double w25, w50, w75, w100;
    } rows[] = {
        {0, 0, 0, 0, 0},       {0.2, 1, 0, 0, 0},     {0.25, 1, 0, 0, 0},    {0.6, 0, 0.6, 0.4, 0},
        {0.75, 0, 0, 1, 0},    {1, 0, 0, 0, 1},       {1.4, 0, 0, 0, 1},     {-0.5, 0, 0, 0, 0},
    };
    SetupRun run;
    QObject *light = run.build("SetupSwoosh { width: 760; height: 1000; preloadGuideAssets: false }");
    ASSERT_TRUE(light);
    for (const auto &row : rows) {
        light->setProperty("swooshSwell", row.swell);
        const double s = qBound(0.0, row.swell, 1.0);
        const double weights[] = {row.w25, row.w50, row.w75, row.w100};
        const char *names[] = {"back25", "back50", "back75", "back100"};
        for (int i = 0; i < 4; ++i) {
            QObject *bloom = light->findChild<QObject *>(QLatin1String(names[i]));
            ASSERT_TRUE(bloom);
            EXPECT_NEAR(bloom->property("opacity").toDouble(), 0.92 * s * weights[i], 1e-6)
                << names[i] << " at swell " << row.swell;
        }
    }
}

// The hold, then the light's pictures: ready or failed, each settles the gate. The animations run at
// once, and the hold lasts until the light's pictures have settled, so that the line written as it
// ends says how each of them ended, however long this machine took to decode them.
TEST(SetupCompletion, APictureThatFailsStillLetsTheSetupEnd)
{
    const struct {
        const char *property;
        QVariant value;
        const char *summary;
    } cases[] = {
        {"swooshMainSource", QStringLiteral("qrc:/no-such-light.png"), "waiting for exit assets: main=3,back25=1"},
        {"swooshGuideSources", QStringList{QStringLiteral("qrc:/guide-ember.png"), QStringLiteral("qrc:/no-such-glow.png")},
         "waiting for exit assets: main=1,back25=1,back50=1,back75=1,back100=1,guideReady=false"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.property);
        SetupRun run(1);
        run.tray.setSetupPhase(Tray::PhaseConnecting);
        QObject *window = run.window({{QStringLiteral("motion"), 0},
                                      {QStringLiteral("completionHoldMs"), 3600000},
                                      {QLatin1String(c.property), c.value}});
        ASSERT_TRUE(window);
        run.tray.setSetupPhase(Tray::PhaseComplete);
        ASSERT_TRUE(waitFor([&] {
            const QObject *light = run.find("light");
            return light && light->property("allAssetsSettled").toBool();
        }));
        EXPECT_EQ(run.tray.setupPhase(), Tray::PhaseComplete) << "the hold keeps the setup open";
        window->setProperty("completionHoldMs", 1);
        EXPECT_TRUE(waitFor([&] { return run.tray.setupPhase() == Tray::PhaseNone; }));
        // The summary is written as the setup ends: the test may read the log a moment before it.
        EXPECT_TRUE(waitFor([&] { return windowTestLogText().contains(QLatin1String(c.summary)); }))
            << qPrintable(windowTestLogText().right(2000));
        EXPECT_TRUE(waitFor([&] { return !window->property("visible").toBool(); })) << "the window fades away";
    }
}

TEST(SetupCompletion, ThePreviewNeverCompletes)
{
    SetupRun run(7, true);
    run.tray.setSetupPhase(Tray::PhaseComplete);
    ASSERT_TRUE(run.window());
    EXPECT_FALSE(waitFor([&] { return run.tray.setupPhase() != Tray::PhaseComplete; }, 6000));
    EXPECT_TRUE(shown(run.find("complete")));
}

// A screen shorter than the content: the panel glides to the step in work, a wheel holds it where
// the user put it, and the next phase takes it back.
TEST(SetupScroll, ThePanelFollowsTheStepUntilTheUserScrolls)
{
    SetupRun run(7, true);
    run.tray.setSetupPhase(Tray::PhasePort);
    auto *window = qobject_cast<QQuickWindow *>(run.window());
    ASSERT_TRUE(window);
    window->setHeight(480);
    auto scroll = [&] { return run.find("flick")->property("contentY").toDouble(); };
    auto wanted = [&] { return window->property("wantedScroll").toDouble(); };
    ASSERT_TRUE(waitFor([&] { return window->property("overflow").toBool() && wanted() > 0; }));
    EXPECT_TRUE(waitFor([&] { return qAbs(scroll() - wanted()) < 0.5; })) << scroll() << " " << wanted();

    const QPointF at(window->width() - 100, 200);
    QWheelEvent wheel(at, window->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(window, &wheel);
    EXPECT_TRUE(window->property("scrolledByHand").toBool());
    const double held = scroll();
    EXPECT_LT(held, wanted());
    run.tray.previewVariant();
    EXPECT_FALSE(waitFor([&] { return qAbs(scroll() - held) > 0.5; }, 800)) << "held while the phase stays";

    run.tray.previewStep(1);
    EXPECT_TRUE(waitFor([&] { return qAbs(scroll() - wanted()) < 0.5 && !window->property("scrolledByHand").toBool(); }));
}

} // namespace
