// The skin's file selector: a component with a "+winui" twin resolves to the twin under winui and to
// the base file under any other skin, on a plain engine and on an application engine (which brings a
// selector of its own).
#include "tray/ui/QmlEngineSetup.h"

#include "tests/tray/ui/support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlFileSelector>

#include <memory>

namespace {

const QUrl probe(QStringLiteral("qrc:/selector/Probe.qml"));

QString reading(QQmlEngine &engine)
{
    QQmlComponent component(&engine, probe);
    std::unique_ptr<QObject> object(component.create());
    EXPECT_TRUE(object) << qPrintable(component.errorString());
    return object ? object->property("reading").toString() : QString();
}

TEST(SkinSelector, TheWinuiTwinReplacesTheBaseFile)
{
    startUiTestProcess();
    const struct {
        const char *skin;
        const char *reading;
    } rows[] = {{"winui", "winui"}, {"mac", "base"}};
    for (const auto &row : rows) {
        const QString skin = QString::fromLatin1(row.skin);
        const QString line = QStringLiteral(" I skin       component overrides will be read from /qml/+%1/").arg(skin);
        const int before = recordsEndingWith(line);
        QQmlEngine engine;
        installSkinSelector(engine, skin);
        EXPECT_EQ(reading(engine), QLatin1String(row.reading)) << row.skin;
        EXPECT_EQ(recordsEndingWith(line), before + 1);

        QQmlApplicationEngine application;
        installSkinSelector(application, skin);
        installSkinSelector(application, skin);
        EXPECT_EQ(application.findChildren<QQmlFileSelector *>().size(), 1) << "one selector, updated";
        EXPECT_EQ(reading(application), QLatin1String(row.reading)) << row.skin;
    }
}

TEST(SkinSelector, InstallingAgainReplacesTheSkin)
{
    startUiTestProcess();
    QQmlEngine engine;
    installSkinSelector(engine, QStringLiteral("winui"));
    installSkinSelector(engine, QStringLiteral("mac"));
    EXPECT_EQ(reading(engine), QStringLiteral("base"));
}

TEST(SkinSelector, TheDrawnSwitchIsNotedOncePerRun)
{
    startUiTestProcess();
    const QString line = QStringLiteral(" I skin       Qt %1 has no FluentWinUI3 switch indicator; the winui switch draws its "
                                        "own on a 40 x 20 track, and its radio row and slider stand on Basic")
                             .arg(QLatin1String(qVersion()));
    for (const char *skin : {"mac", "winui", "winui"}) {
        QQmlEngine engine;
        installSkinSelector(engine, QLatin1String(skin));
    }
    EXPECT_EQ(recordsEndingWith(line), 1);
}

} // namespace
