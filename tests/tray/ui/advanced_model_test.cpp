// The Advanced window's model against the real tray: its defaults, the copy it takes of every stored
// value and the order in which Apply hands them back, each value on its own so that two swapped
// arguments cannot hide behind each other; and the colour mode's two booleans.
#include "tray/app/Tray.h"
#include "tray/base/Settings.h"

#include "tests/tray/ui/support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>

#include <memory>

namespace {

void application()
{
    static QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    startUiTestProcess();
}

// One model value beside the stored field it copies and a value other than its default.
struct Value {
    const char *name;
    int SettingValues::*number;
    bool SettingValues::*flag;
    QVariant other;
};

const Value values[] = {
    {"port", &SettingValues::port, nullptr, 8080},
    {"hyperJPG", nullptr, &SettingValues::hyperJPG, false},
    {"videoCodec", nullptr, &SettingValues::videoCodec, true},
    {"forceRichCursor", nullptr, &SettingValues::forceRich, true},
    {"compatibilityMode", nullptr, &SettingValues::compatibilityMode, true},
    {"serverSideCursor", nullptr, &SettingValues::serverSide, true},
    {"crosshair", nullptr, &SettingValues::crosshair, true},
    {"grayscale", nullptr, &SettingValues::grayscale, true},
    {"grayscaleRed", nullptr, &SettingValues::grayscaleRed, true},
    {"swapModifiers", nullptr, &SettingValues::swapModifiers, false},
    {"clipboard", nullptr, &SettingValues::clipboard, false},
    {"stickyKeys", nullptr, &SettingValues::stickyKeys, true},
    {"fineScrolling", nullptr, &SettingValues::fineScrolling, true},
    {"scrollInvertY", nullptr, &SettingValues::scrollInvertY, true},
    {"scrollInvertX", nullptr, &SettingValues::scrollInvertX, true},
    {"altBigText", nullptr, &SettingValues::altBigText, true},
    {"appleScale", nullptr, &SettingValues::appleScale, true},
};

QVariant stored(const SettingValues &s, const Value &value)
{
    return value.number ? QVariant(s.*value.number) : QVariant(s.*value.flag);
}

void store(SettingValues &s, const Value &value, const QVariant &wanted)
{
    if (value.number)
        s.*value.number = wanted.toInt();
    else
        s.*value.flag = wanted.toBool();
}

QVariant defaultOf(const Value &value)
{
    return stored(SettingValues{}, value);
}

// A tray on default settings, an engine that sees it as "backend" and the model built on it.
struct ModelRun {
    Settings settings;
    Tray tray{(application(), settings)};
    QQmlEngine engine;
    std::unique_ptr<QObject> model;

    ModelRun()
    {
        resetSettings(settings);
        engine.rootContext()->setContextProperty(QStringLiteral("backend"), &tray);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qml/AdvancedModel.qml")));
        model.reset(component.create());
        EXPECT_TRUE(model) << component.errorString().toStdString();
    }

    QVariant read(const Value &value) const { return model->property(value.name); }

    void call(const char *function, const QVariant &argument = QVariant())
    {
        if (argument.isValid())
            QMetaObject::invokeMethod(model.get(), function, Q_ARG(QVariant, argument));
        else
            QMetaObject::invokeMethod(model.get(), function);
    }
};

// The model's answer as a plain number or truth, whatever type the property carries.
QVariant plain(const QVariant &v, const Value &value)
{
    return value.number ? QVariant(v.toInt()) : QVariant(v.toBool());
}

TEST(AdvancedModel, BeforeTheFirstCopyEveryValueIsTheStoredDefault)
{
    ModelRun run;
    ASSERT_TRUE(run.model);
    for (const Value &value : values)
        EXPECT_EQ(plain(run.read(value), value), defaultOf(value)) << value.name;
    EXPECT_EQ(run.model->property("colorMode").toInt(), 0);
}

TEST(AdvancedModel, TheCopyTakesEachStoredValueUnderItsOwnName)
{
    ModelRun run;
    ASSERT_TRUE(run.model);
    for (const Value &changed : values) {
        resetSettings(run.settings);
        store(run.settings, changed, changed.other);
        run.call("snapshot");
        for (const Value &value : values) {
            const QVariant want = &value == &changed ? changed.other : defaultOf(value);
            EXPECT_EQ(plain(run.read(value), value), want) << value.name << " after storing " << changed.name;
        }
    }
}

TEST(AdvancedModel, ApplyStoresEachValueUnderItsOwnKey)
{
    ModelRun run;
    ASSERT_TRUE(run.model);
    for (const Value &changed : values) {
        resetSettings(run.settings);
        run.call("snapshot");
        run.model->setProperty(changed.name, changed.other);
        run.call("apply");
        for (const Value &value : values) {
            const QVariant want = &value == &changed ? changed.other : defaultOf(value);
            EXPECT_EQ(stored(run.settings, value), want) << value.name << " after changing " << changed.name;
        }
    }
}

TEST(AdvancedModel, OnlyADigitTextFromOneTo65535BecomesThePort)
{
    ModelRun run;
    ASSERT_TRUE(run.model);
    struct Case {
        const char *text;
        int port;
    };
    // Each case starts from 5901; the field's validator lets some of these through while typing.
    const Case cases[] = {{"8080", 8080}, {"08080", 8080}, {"1", 1},      {"65535", 65535}, {"0", 5901},
                          {"65536", 5901}, {"70000", 5901}, {"", 5901},    {"-80", 5901},   {"+80", 5901},
                          {"8,080", 5901}, {" 80", 5901},  {"8e3", 5901}, {"0x50", 5901}};
    for (const Case &c : cases) {
        run.model->setProperty("port", 5901);
        run.call("takePort", QString::fromLatin1(c.text));
        EXPECT_EQ(run.model->property("port").toInt(), c.port) << '"' << c.text << '"';
    }
}

TEST(AdvancedModel, TheColourModeIsTwoBooleans)
{
    ModelRun run;
    ASSERT_TRUE(run.model);
    struct Case {
        int want;
        bool grayscale;
        bool red;
    };
    // From every starting pair, so a mode never keeps a boolean of the one before.
    for (const Case &from : {Case{0, false, false}, Case{1, true, false}, Case{2, false, true}}) {
        for (const Case &to : {Case{0, false, false}, Case{1, true, false}, Case{2, false, true}}) {
            run.call("setColorMode", from.want);
            ASSERT_EQ(run.model->property("colorMode").toInt(), from.want);
            run.call("setColorMode", to.want);
            EXPECT_EQ(run.model->property("grayscale").toBool(), to.grayscale) << from.want << "->" << to.want;
            EXPECT_EQ(run.model->property("grayscaleRed").toBool(), to.red) << from.want << "->" << to.want;
            EXPECT_EQ(run.model->property("colorMode").toInt(), to.want);
        }
    }
    // Both booleans stored at once (written by hand): red wins.
    run.model->setProperty("grayscale", true);
    run.model->setProperty("grayscaleRed", true);
    EXPECT_EQ(run.model->property("colorMode").toInt(), 2);
}

} // namespace
