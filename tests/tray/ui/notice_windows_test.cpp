// The port-conflict and USB notices, loaded from the program's resources against a stand-in backend:
// the words of each conflict, the dialog's stages and what their buttons ask for, the loading lock,
// the close request that only dismisses, and the notice of the USB driver install.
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
#include <QTextDocument>

#include <cstdlib>
#include <memory>

namespace {

// One engine with the skin's selector, a stand-in backend and the skin, as the program's root context.
struct Scene {
    explicit Scene(const char *skinName = "winui")
        : skin(*SkinDefs::find(QString::fromLatin1(skinName)), Skin::app)
    {
        // The selector decides which skin's files a qrc address resolves to, so it must be on the
        // engine before anything is loaded.
        installSkinSelector(engine, QString::fromLatin1(skinName));
        registerGlyphProvider(engine);
        // The context keeps plain pointers and does not own these objects, so both must outlive
        // the engine.
        engine.rootContext()->setContextProperty(QStringLiteral("backend"), &backend);
        engine.rootContext()->setContextProperty(QStringLiteral("skin"), &skin);
    }

    // Creates one root object and keeps it until the next load or the end of the scene. On failure
    // it records the component's errors and returns null, so callers assert on the result before
    // using it.
    QObject *load(const QString &name)
    {
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qml/%1.qml").arg(name)));
        object.reset(component.create());
        EXPECT_TRUE(object) << qPrintable(component.errorString());
        return object.get();
    }

    // Values may be set before or after loading. The tests change them on a live object and expect
    // its bindings to follow, which lets one scene serve many rows.
    void set(const char *name, const QVariant &value) { backend.insert(QString::fromLatin1(name), value); }

    // The application comes before everything else here.
    struct Started {
        Started() { startUiTestProcess(); }
    } started;
    // Members are destroyed in reverse order: the loaded object first, then the engine, then the
    // skin and the backend its bindings refer to. Moving a member changes that.
    FakeBackend backend;
    Skin skin;
    QQmlEngine engine;
    std::unique_ptr<QObject> object;
};

// A property that does not exist also reads as an empty string.
QString text(const QObject *object, const char *property)
{
    return object->property(property).toString();
}

// What a rich label shows once its markup is read.
QString shownText(const QString &rich)
{
    // Parsing as HTML is what makes the escaping visible: an escaped "&lt;b&gt;" comes out as
    // "<b>", while a raw tag disappears from the text.
    QTextDocument document;
    document.setHtml(rich);
    return document.toPlainText();
}

// Reads the model's list afresh on each call, so it reflects the backend values set just before.
QStringList paragraphs(const QObject *model)
{
    QStringList shown;
    for (const QVariant &paragraph : model->property("paragraphs").toList())
        shown << shownText(paragraph.toString());
    return shown;
}

// One state of the backend and the words it must produce. The count is the number of paragraphs,
// and firstShown is compared only when there is at least one.
struct Situation {
    bool ours, sameUser, killSuccess;
    const char *headline;
    const char *action;
    int count;
    const char *firstShown;
};

TEST(PortConflictModel, EachSituationHasItsOwnWords)
{
    // Success overrides the headline and empties the paragraphs, but the action text still follows
    // whether the other program is ours, as the last two rows show.
    const Situation rows[] = {
        {false, true, false, "Another app prevented Halvorne Vare from starting", "Force quit other app", 2,
         "The app \"Otterpine Share\" is using network port 5901, which Halvorne Vare needs in order to work "
         "properly."},
        {false, false, false, "Another app prevented Halvorne Vare from starting", "Force quit other app", 2,
         "The app \"Otterpine Share\", opened by user otheruser, uses network port 5901, which Halvorne Vare "
         "needs in order to work properly."},
        {true, true, false, "There are two copies of Halvorne Vare running", "Continue", 3,
         "Another copy of Halvorne Vare on this PC is already open."},
        {true, false, false, "Another user has Halvorne Vare open", "Continue", 2,
         "User otheruser already opened Halvorne Vare on this PC. Currently, only one user at a time can use the "
         "app."},
        {false, false, true, "Other app closed", "Force quit other app", 0, ""},
        {true, true, true, "Other app closed", "Continue", 0, ""},
    };
    Scene scene;
    QObject *model = scene.load(QStringLiteral("PortConflictModel"));
    ASSERT_TRUE(model);
    scene.set("conflictProcessName", QStringLiteral("Otterpine Share"));
    scene.set("conflictProcessUser", QStringLiteral("otheruser"));
    scene.set("conflictPort", 5901);
    for (const Situation &row : rows) {
        // All three flags are set for each row, so nothing carries over from the row before.
        scene.set("conflictIsVymora", row.ours);
        scene.set("conflictIsSameUser", row.sameUser);
        scene.set("conflictKillSuccess", row.killSuccess);
        EXPECT_EQ(text(model, "headline"), QLatin1String(row.headline)) << row.headline;
        EXPECT_EQ(text(model, "actionText"), QLatin1String(row.action)) << row.headline;
        const QStringList shown = paragraphs(model);
        // Asserted rather than expected, because first() below needs a list that is not empty.
        ASSERT_EQ(shown.size(), row.count) << row.headline;
        if (row.count > 0) {
            EXPECT_EQ(shown.first(), QLatin1String(row.firstShown));
        }
    }
}

TEST(PortConflictModel, AnotherUsersAppWarnsOfLostChangesWithoutAPassword)
{
    Scene scene;
    QObject *model = scene.load(QStringLiteral("PortConflictModel"));
    ASSERT_TRUE(model);
    scene.set("conflictProcessName", QStringLiteral("Otterpine Share"));
    scene.set("conflictIsSameUser", false);
    const QStringList shown = paragraphs(model);
    ASSERT_EQ(shown.size(), 2);
    // The second paragraph is the warning; the first names the app and its user.
    EXPECT_EQ(shown[1], QStringLiteral("To continue, you can force quit the other user's app. Unsaved changes in "
                                       "\"Otterpine Share\" might be lost."));
    EXPECT_FALSE(shown.join(QLatin1Char(' ')).contains(QStringLiteral("password")));
}

// Names come from another process; markup in them must show as typed, in every sentence that
// carries them.
TEST(PortConflictModel, MarkupInTheHoldersNamesShowsLiterally)
{
    Scene scene;
    QObject *model = scene.load(QStringLiteral("PortConflictModel"));
    ASSERT_TRUE(model);
    // Both names hold tags, and the user name also holds quotes and an ampersand. If a sentence
    // inserted them unescaped, shownText would swallow the tags and the comparisons below would
    // fail.
    scene.set("conflictProcessName", QStringLiteral("<b>x</b>"));
    scene.set("conflictProcessUser", QStringLiteral("<font color='white'>me</font> & co"));
    scene.set("conflictPort", 5901);
    for (const bool ours : {false, true}) {
        scene.set("conflictIsVymora", ours);
        scene.set("conflictIsSameUser", false);
        const QString all = paragraphs(model).join(QLatin1Char('\n'));
        // With another user's copy of our own program the sentences name only the user, so the app
        // name is looked for only in the other case.
        if (!ours) {
            EXPECT_TRUE(all.contains(QStringLiteral("The app \"<b>x</b>\", opened by user"))) << qPrintable(all);
        }
        // One wording has the user in the middle of a sentence and the other at its start, hence
        // the two spellings.
        EXPECT_TRUE(all.contains(QStringLiteral("user <font color='white'>me</font> & co"))
                    || all.contains(QStringLiteral("User <font color='white'>me</font> & co")))
            << qPrintable(all);
    }
    // Another program under the same user gives the remaining wording, where the app name appears
    // in the warning about lost changes.
    scene.set("conflictIsVymora", false);
    scene.set("conflictIsSameUser", true);
    EXPECT_TRUE(paragraphs(model).last().contains(QStringLiteral("changes in \"<b>x</b>\" might be lost.")));
}


// Walks from the item itself up through its visual parents, so a label nested deep inside a button
// counts as part of it. The class is matched by name, which needs no private Qt header.
bool onAButton(const QQuickItem *item)
{
    for (; item; item = item->parentItem()) {
        if (item->inherits("QQuickAbstractButton"))
            return true;
    }
    return false;
}

// Every item under root in the visual tree, which is where a repeater's delegates are found.
QList<QQuickItem *> itemsUnder(QQuickItem *root)
{
    // Depth first, each parent before its children, so the list keeps the order of the visual tree
    // and message() can return texts in that order.
    QList<QQuickItem *> items;
    for (QQuickItem *child : root->childItems())
        items << child << itemsUnder(child);
    return items;
}

QList<QQuickItem *> itemsOf(QObject *window)
{
    // The object must be a QQuickWindow; for anything else the cast gives null and the call fails.
    return itemsUnder(qobject_cast<QQuickWindow *>(window)->contentItem());
}

QQuickItem *part(QObject *window, const char *name)
{
    for (QQuickItem *item : itemsOf(window)) {
        if (item->objectName() == QLatin1String(name))
            return item;
    }
    ADD_FAILURE() << "no item named " << name;
    static QQuickItem nothing;
    return &nothing;
}

// The texts of the message region as they read, headings and button labels aside.
QStringList message(QObject *window)
{
    QStringList shown;
    for (QQuickItem *item : itemsOf(window)) {
        // Only visible texts count, so the result changes with the stage of the dialog. Headings
        // are told apart by an objectName ending in ".heading".
        if (item->inherits("QQuickText") && item->isVisible() && !onAButton(item)
            && !item->objectName().endsWith(QLatin1String(".heading")))
            shown << shownText(item->property("text").toString());
    }
    return shown;
}

// The backend flags of one stage and what the dialog must then show and call. An empty secondary
// means that the stage has no second button, and says is only a fragment of the message.
struct Stage {
    bool killFailed, killSuccess;
    const char *heading, *primary, *secondary, *primaryCall;
    const char *says;
};

TEST(PortConflictDialog, EachStageHasItsHeadingButtonsAndActions)
{
    // Success outranks failure: with both flags set, the last row expects the same words and
    // actions as success alone.
    const Stage rows[] = {
        {false, false, "Another app prevented Halvorne Vare from starting", "Force quit other app", "Not now",
         "killConflictingProcess", "The app \"Otterpine Share\" is using network port 5901"},
        {true, false, "The other app couldn't be closed.", "Retry", "Not now", "retryFromPortConflict",
         "Continue manually: open Command Prompt and run this command, then click Retry."},
        {false, true, "Other app closed", "Continue", "", "confirmKillSuccess", "Starting Halvorne Vare again."},
        {true, true, "Other app closed", "Continue", "", "confirmKillSuccess", "Starting Halvorne Vare again."},
    };
    Scene scene;
    scene.set("conflictProcessName", QStringLiteral("Otterpine Share"));
    scene.set("conflictPort", 5901);
    scene.set("conflictKillCommand", QStringLiteral("taskkill /F /PID 4242"));
    QObject *dialog = scene.load(QStringLiteral("PortConflict"));
    ASSERT_TRUE(dialog);
    for (const Stage &row : rows) {
        scene.set("conflictKillFailed", row.killFailed);
        scene.set("conflictKillSuccess", row.killSuccess);
        EXPECT_EQ(text(dialog, "heading"), QLatin1String(row.heading));
        EXPECT_EQ(text(dialog, "primaryText"), QLatin1String(row.primary)) << row.heading;
        EXPECT_EQ(text(dialog, "secondaryText"), QLatin1String(row.secondary)) << row.heading;
        // The texts are joined first, so the fragment may come from any label of the message.
        EXPECT_TRUE(message(dialog).join(QLatin1Char('\n')).contains(QLatin1String(row.says)))
            << row.heading << ": " << qPrintable(message(dialog).join(QLatin1Char('\n')));
        // Each row starts with an empty record, so the comparison covers both the calls and their
        // order. The secondary action still dismisses in the stages where its button has no text.
        scene.backend.calls.clear();
        QMetaObject::invokeMethod(dialog, "primary");
        QMetaObject::invokeMethod(dialog, "secondary");
        EXPECT_EQ(scene.backend.calls,
                  QStringList({QLatin1String(row.primaryCall), QStringLiteral("dismissPortConflict")}));
    }
    // The loop ends with both flags set. Dropping success alone brings back the failed stage, the
    // one that shows the command.
    scene.set("conflictKillSuccess", false);
    bool shownCommand = false;
    for (QQuickItem *item : itemsOf(dialog))
        shownCommand |= item->inherits("QQuickTextEdit") && item->isVisible()
                        && item->property("text").toString() == QLatin1String("taskkill /F /PID 4242");
    EXPECT_TRUE(shownCommand) << "the failed stage shows the command in its box";
}

TEST(PortConflictDialog, LoadingDisablesBothButtonsAndKeepsTheStage)
{
    Scene scene;
    scene.set("conflictProcessName", QStringLiteral("Otterpine Share"));
    QObject *dialog = scene.load(QStringLiteral("PortConflict"));
    ASSERT_TRUE(dialog);
    // Taken before loading starts, to show that the lock changes the buttons and not a word of the
    // message.
    const QStringList before = message(dialog);
    scene.set("portConflictLoading", true);
    EXPECT_FALSE(dialog->property("primaryEnabled").toBool());
    EXPECT_FALSE(dialog->property("secondaryEnabled").toBool());
    // The dialog's properties alone would not prove that the buttons follow them, so the button
    // items are checked as well.
    EXPECT_FALSE(part(dialog, "conflict.primary")->isEnabled());
    EXPECT_FALSE(part(dialog, "conflict.secondary")->isEnabled());
    EXPECT_EQ(text(dialog, "heading"), QStringLiteral("Another app prevented Halvorne Vare from starting"));
    EXPECT_EQ(message(dialog), before);
    scene.set("portConflictLoading", false);
    // The lock must be released when the flag falls, not only set when it rises.
    EXPECT_TRUE(part(dialog, "conflict.primary")->isEnabled());
}

TEST(PortConflictDialog, AMarkedUpProcessNameShowsLiterally)
{
    Scene scene;
    // The model has its own test for this; here the name passes through the dialog's visible
    // labels.
    scene.set("conflictProcessName", QStringLiteral("<b>x</b>"));
    QObject *dialog = scene.load(QStringLiteral("PortConflict"));
    ASSERT_TRUE(dialog);
    const QString shown = message(dialog).join(QLatin1Char('\n'));
    EXPECT_TRUE(shown.contains(QStringLiteral("The app \"<b>x</b>\" is using network port"))) << qPrintable(shown);
}

// The user may put the dialog away, but only the backend hides it: a close request is reported and
// refused.
TEST(PortConflictDialog, ACloseRequestDismissesAndTheWindowWaitsForTheBackend)
{
    Scene scene;
    auto *dialog = qobject_cast<QQuickWindow *>(scene.load(QStringLiteral("PortConflict")));
    ASSERT_TRUE(dialog);
    // The signal is declared in QML and known only at run time, so the string form of connect is
    // needed. The slot adds "heard" to the same list of calls.
    QObject::connect(dialog, SIGNAL(dismissed()), &scene.backend, SLOT(heard()));
    // Loading alone must not show the window; that waits for portConflictShow.
    EXPECT_FALSE(dialog->isVisible());
    scene.set("portConflictShow", true);
    ASSERT_TRUE(waitFor([&] { return dialog->isVisible(); }));
    // Leaves out whatever was called while the window opened, so only the effects of the close
    // request are compared.
    scene.backend.calls.clear();
    dialog->close();
    // Gives the event loop time to hide the window if the request were wrongly accepted, so the
    // visibility check below means something.
    spin(50);
    // The backend is told first and the outside listener second, each exactly once.
    EXPECT_EQ(scene.backend.calls, QStringList({QStringLiteral("dismissPortConflict"), QStringLiteral("heard")}));
    EXPECT_TRUE(dialog->isVisible()) << "the window stays until the property falls";
    scene.set("portConflictShow", false);
    EXPECT_TRUE(waitFor([&] { return !dialog->isVisible(); }));
}

TEST(UsbNotice, SaysHowTheInstallEndedAndOkDismisses)
{
    // The same window serves both endings; only usbNoticeFailed chooses between the rows.
    const struct {
        bool failed;
        const char *heading;
        const char *says;
    } rows[] = {
        {false, "USB driver installed",
         "Reconnect your ZT-4 and open the Doro app on it to finish setting up the cable."},
        {true, "The USB driver couldn't be installed.",
         "Install it manually: open Command Prompt as an administrator and run this command."},
    };
    Scene scene;
    const QString command = QStringLiteral("pnputil /add-driver \"C:\\Program Files\\Halvorne Vare\\driver\\VymoraAoa.inf\" /install");
    scene.set("usbNoticeCommand", command);
    QObject *notice = scene.load(QStringLiteral("UsbNotice"));
    ASSERT_TRUE(notice);
    for (const auto &row : rows) {
        scene.set("usbNoticeFailed", row.failed);
        EXPECT_EQ(text(notice, "heading"), QLatin1String(row.heading));
        EXPECT_EQ(text(notice, "primaryText"), QStringLiteral("OK"));
        // The notice has a single button, so the secondary text must be empty.
        EXPECT_EQ(text(notice, "secondaryText"), QString());
        EXPECT_TRUE(message(notice).contains(QLatin1String(row.says))) << qPrintable(message(notice).join(QLatin1Char('\n')));
        scene.backend.calls.clear();
        // Invoking a signal by name emits it. The OK action and the dismissed signal must each
        // lead to one call, so two are expected in all.
        QMetaObject::invokeMethod(notice, "primary");
        QMetaObject::invokeMethod(notice, "dismissed");
        EXPECT_EQ(scene.backend.calls, QStringList({QStringLiteral("dismissUsbNotice"), QStringLiteral("dismissUsbNotice")}));
    }
}

// Every visible text of the window lies inside it.
bool wholeInside(QQuickWindow *window)
{
    // The rectangle starts at the origin because item positions are mapped to scene coordinates,
    // which are relative to the window and not to the screen.
    const QRectF bounds(0, 0, window->width(), window->height());
    for (QQuickItem *item : itemsOf(window)) {
        // Hidden and empty texts draw nothing, so their position does not matter.
        if (!item->inherits("QQuickText") || !item->isVisible() || item->property("text").toString().isEmpty())
            continue;
        const QRectF at = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        if (!bounds.contains(at)) {
            // Stops at the first text that sticks out; the failure names it, and the caller adds
            // which window and skin it was.
            ADD_FAILURE() << qPrintable(item->property("text").toString()) << " lies outside the window";
            return false;
        }
    }
    return true;
}

// The winui skin gives a dialog its design size; the mac skin gives none, and a dialog there takes
// the size of what it says, within the room, rather than whatever size the window had.
TEST(NoticeSize, WinuiKeepsTheDesignSizeAndMacFitsTheContent)
{
    const struct {
        const char *window, *show;
    } notices[] = {{"PortConflict", "portConflictShow"}, {"UsbNotice", "usbNoticeShow"}};
    for (const char *skinName : {"winui", "mac"}) {
        for (const auto &notice : notices) {
            // The skin is fixed when a scene is built, so each pair of skin and notice needs a
            // scene of its own.
            Scene scene(skinName);
            scene.set("conflictProcessName", QStringLiteral("Otterpine Share"));
            scene.set("conflictPort", 5901);
            // The failed notice is the one that asks the user to run a command, so it gives the
            // window more to fit than the successful one.
            scene.set("usbNoticeFailed", true);
            scene.set("usbNoticeCommand", QStringLiteral("pnputil /add-driver \"C:\\Program Files\\Halvorne "
                                                         "Vare\\driver\\VymoraAoa.inf\" /install"));
            auto *window = qobject_cast<QQuickWindow *>(scene.load(QString::fromLatin1(notice.window)));
            ASSERT_TRUE(window);
            // A size that suits neither skin, set before the window is shown. A window that merely
            // kept it would fail both the exact size and the minimum width below.
            window->resize(120, 90);
            scene.set(notice.show, true);
            // Lets the window appear and its layout settle before anything is measured.
            spin(100);
            const QString what = QStringLiteral("%1 under %2").arg(QLatin1String(notice.window), QLatin1String(skinName));
            if (QLatin1String(skinName) == QLatin1String("winui")) {
                // For winui the size is exact and the same for both notices, whatever their text.
                EXPECT_EQ(window->size(), QSize(548, 312)) << qPrintable(what);
                continue;
            }
            EXPECT_GT(window->width(), 300) << qPrintable(what);
            EXPECT_LE(window->width(), 1920) << qPrintable(what);
            EXPECT_LE(window->height(), 1080) << qPrintable(what);
            EXPECT_TRUE(wholeInside(window)) << qPrintable(what);
            // Equal margins on a width of 1920 mean 2 * x + width = 1920. An odd width cannot be
            // centred on whole pixels: 501 at x = 709 gives 1919, so a difference of one is
            // allowed.
            EXPECT_LE(std::abs(2 * window->x() + window->width() - 1920), 1) << qPrintable(what) << ": centred";
        }
    }
}

} // namespace
