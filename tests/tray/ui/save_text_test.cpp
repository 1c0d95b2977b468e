// Saving a text through Qt's own save dialog: where it opens, what it proposes, what it writes, and
// that a cancelled dialog or a write cut short answers false.
#include "tray/ui/ShellActions.h"
#include "tray/ui/TextSaveOffer.h"
#include "tests/support/Emulation.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace {

// One widget application per program, in a home of its own with a Downloads folder.
QString home()
{
    static QTemporaryDir *folder = [] {
        auto *dir = new QTemporaryDir;
        QDir(dir->path()).mkpath(QStringLiteral("Downloads"));
        qputenv("HOME", dir->path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (dir->path() + QStringLiteral("/config")).toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "Vymora";
        static char *argv[] = {name, nullptr};
        new QApplication(argc, argv);
        return dir;
    }();
    return folder->path();
}

struct Seen {
    QString folder;
    QString proposed;
    QString caption;
    QStringList filters;
};

// Answers the dialog once it is up: accepts it, or cancels it.
// The answerer lives until the caller deletes it, after the save has returned.
QTimer *answerDialog(Seen &seen, bool accept)
{
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [&seen, accept] {
        QWidget *modal = QApplication::activeModalWidget();
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (!dialog || !seen.folder.isEmpty())
            return;
        seen = {dialog->directory().absolutePath(), dialog->selectedFiles().value(0), dialog->windowTitle(),
                dialog->nameFilters()};
        QDialog *asked = dialog;
        if (accept)
            asked->accept();
        else
            asked->reject();
    });
    poll->start(10);
    return poll;
}

// Saves through the dialog as the answerer answers it.
bool save(Seen &seen, bool accept, const QString &text, const QString &fileName, const QString &caption)
{
    seen = Seen();
    QTimer *answerer = answerDialog(seen, accept);
    const bool saved = saveTextWithDialog(text, fileName, caption);
    delete answerer;
    return saved;
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

} // namespace

TEST(SaveText, TheDialogOpensInDownloadsAndTheTextIsWrittenAsUtf8)
{
    const QString downloads = home() + QStringLiteral("/Downloads");
    Seen seen;
    const QString text = QStringLiteral("Grüße – line one\nline two\n");
    EXPECT_TRUE(save(seen, true, text, QStringLiteral("report.txt"), QStringLiteral("Share Performance Logs")));
    EXPECT_EQ(seen.folder, downloads);
    EXPECT_EQ(seen.proposed, downloads + QStringLiteral("/report.txt"));
    EXPECT_EQ(seen.caption, QStringLiteral("Share Performance Logs"));
    EXPECT_EQ(seen.filters, QStringList({QStringLiteral("Text Files (*.txt)")}));
    EXPECT_EQ(contents(downloads + QStringLiteral("/report.txt")), text.toUtf8());
}

TEST(SaveText, ACancelledDialogWritesNothing)
{
    const QString downloads = home() + QStringLiteral("/Downloads");
    Seen seen;
    EXPECT_FALSE(save(seen, false, QStringLiteral("text"), QStringLiteral("cancelled.txt"), QStringLiteral("c")));
    EXPECT_EQ(seen.proposed, downloads + QStringLiteral("/cancelled.txt"));
    EXPECT_FALSE(QFile::exists(downloads + QStringLiteral("/cancelled.txt")));
}

// The server drops a report because older ones wait unread, so the note of the drop comes before
// those: the window they open, or whose report they replace, says so until it closes; a window opened
// afterwards starts plain.
TEST(SaveText, AnOfferWhoseNewerReportsWereDroppedSaysSo)
{
    const QString downloads = home() + QStringLiteral("/Downloads");
    const QString caption = QStringLiteral("Share Performance Logs");
    const QString dropped = caption + QStringLiteral(" - newer reports were dropped on the way");
    const auto openWindow = [] {
        QFileDialog *window = nullptr;
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<QFileDialog *>(widget); dialog && dialog->isVisible())
                window = dialog;
        return window;
    };
    TextSaveOffer offer(caption);
    offer.noteDropped();
    offer.offer(QStringLiteral("report 1"), QStringLiteral("first.txt"));
    QPointer<QFileDialog> window = openWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), dropped) << "the report waiting when its newer one was dropped";
    offer.offer(QStringLiteral("report 2"), QStringLiteral("second.txt"));
    EXPECT_EQ(window->windowTitle(), dropped) << "a report that waited as long takes its place";
    window->selectFile(downloads + QStringLiteral("/kept.txt"));
    static_cast<QDialog *>(window.data())->accept();
    EXPECT_EQ(contents(downloads + QStringLiteral("/kept.txt")), QByteArray("report 2"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(window.isNull()) << "a saved window goes";
    offer.offer(QStringLiteral("report 7"), QStringLiteral("seventh.txt"));
    window = openWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), caption) << "nothing dropped while it was open";
    offer.noteDropped();
    EXPECT_EQ(window->windowTitle(), dropped);
    window->reject();
}

namespace {

// The file-size limit applies to the whole process, so the cut-short write runs in a copy of its own.
[[noreturn]] void cutShortCase()
{
    const QString downloads = home() + QStringLiteral("/Downloads");
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    Seen seen;
    const bool saved = save(seen, true, QString(100000, QLatin1Char('x')), QStringLiteral("big.txt"), QStringLiteral("c"));
    const bool ok = !saved && !seen.proposed.isEmpty();
    if (!ok)
        std::fprintf(stderr, "FAILED: a write cut short at 4096 bytes was reported as saved\n");
    std::_Exit(ok ? 0 : 1);
}

} // namespace

TEST(SaveText, AWriteCutShortAnswersFalse)
{
    SKIP_UNDER_EMULATION("the case runs in a fresh copy of the test program");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(cutShortCase(), ::testing::ExitedWithCode(0), "");
}
