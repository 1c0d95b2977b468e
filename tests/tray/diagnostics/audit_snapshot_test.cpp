// The audit's snapshots as written: their rounding, cut text and absent keys, a whole window's
// snapshot through auditWindow, and the writes that fail.
#include "tray/diagnostics/AuditSnapshot.h"

#include "tests/tray/diagnostics/support/AuditScenes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>

namespace {

// A test has its own temporary folder and a plan that writes into it, so snapshots of different
// tests can't meet. The plan's skin becomes part of the file name.
class AuditSnapshotTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        startAuditTestProcess();
        plan.audit = true;
        plan.dir = folder.path();
        plan.skin = QStringLiteral("winui");
    }

    // The writer builds this name itself from the plan and the window's name. The suffix here must
    // agree with plan.skin set above.
    QString snapshotPath(const QString &name) const { return folder.filePath(name + QStringLiteral(".winui.json")); }

    QJsonObject readBack(const QString &name) const
    {
        bool ok = false;
        const QJsonObject snapshot = readAuditSnapshot(snapshotPath(name), ok);
        // This does not stop the test: on a failed read the caller goes on with whatever object
        // came back, and the test is marked failed.
        EXPECT_TRUE(ok) << name.toStdString();
        return snapshot;
    }

    // Many records with long texts, so the file is large.
    static QList<AuditItem> manyRecords(int count)
    {
        QList<AuditItem> records;
        for (int i = 0; i < count; ++i) {
            AuditItem record;
            record.path = QStringLiteral("/Text[%1]").arg(i);
            record.type = QStringLiteral("Text");
            record.text = QString(64, QLatin1Char('x'));
            record.sceneRect = QRectF(i, i, 10, 10);
            records.append(record);
        }
        return records;
    }

    QTemporaryDir folder;
    LayoutAudit::Plan plan;
};

TEST_F(AuditSnapshotTest, AWindowSnapshotRoundsItsValuesCutsLongTextAndLeavesOutEmptyKeys)
{
    const auto window = loadScene(QStringLiteral("Snapshot"));
    const int mark = int(auditLogRecords().size());
    // Both pictures are null, which leaves contrast unchecked, yet the snapshot is still written
    // because it needs the items alone.
    auditWindow(window.get(), QImage(), QImage(), QStringLiteral("01-menu-open"), plan);
    EXPECT_TRUE(auditTextsSince(mark).contains(
        QStringLiteral("I wrote %1 (2 items)").arg(snapshotPath(QStringLiteral("01-menu-open")))));

    const QJsonObject snapshot = readBack(QStringLiteral("01-menu-open"));
    EXPECT_EQ(snapshot.value(QStringLiteral("window")).toString(), QStringLiteral("01-menu-open"));
    EXPECT_EQ(snapshot.value(QStringLiteral("skin")).toString(), QStringLiteral("winui"));
    EXPECT_EQ(snapshot.value(QStringLiteral("width")).toInt(), 120);
    EXPECT_EQ(snapshot.value(QStringLiteral("height")).toInt(), 80);
    const QJsonArray items = snapshot.value(QStringLiteral("items")).toArray();
    ASSERT_EQ(items.size(), 2);
    const QJsonObject text = items[0].toObject();
    EXPECT_EQ(text.value(QStringLiteral("path")).toString(), QStringLiteral("/Text"));
    EXPECT_EQ(text.value(QStringLiteral("file")).toString(), QStringLiteral("Snapshot.qml"));
    EXPECT_EQ(text.value(QStringLiteral("type")).toString(), QStringLiteral("Text"));
    // Positions are rounded to one decimal, while the opacity further down keeps three.
    EXPECT_DOUBLE_EQ(text.value(QStringLiteral("x")).toDouble(), 1.3);
    EXPECT_DOUBLE_EQ(text.value(QStringLiteral("y")).toDouble(), 2.4);
    // The expected text is exactly the first 64 characters of the label, cut in the middle of a
    // word with no mark added.
    EXPECT_EQ(text.value(QStringLiteral("text")).toString(),
              QStringLiteral("This label runs on well past sixty-four characters, so its snaps"));
    // What stands before the first slash is left open, so the test does not depend on it.
    EXPECT_TRUE(text.value(QStringLiteral("font")).toString().contains(QStringLiteral("/13/400/0.00")));
    const QJsonObject shape = items[1].toObject();
    EXPECT_DOUBLE_EQ(shape.value(QStringLiteral("opacity")).toDouble(), 0.123);
    EXPECT_DOUBLE_EQ(shape.value(QStringLiteral("h")).toDouble(), 10);
    // An item without text has no such key at all, rather than one with an empty value.
    EXPECT_FALSE(shape.contains(QStringLiteral("text")));
    EXPECT_FALSE(shape.contains(QStringLiteral("font")));
}

TEST_F(AuditSnapshotTest, NoFolderWritesNothingAndAnEmptyWindowHasAnEmptyItemList)
{
    LayoutAudit::Plan noFolder = plan;
    noFolder.dir.clear();
    writeAuditSnapshot(noFolder, QStringLiteral("none"), manyRecords(1), QSize(10, 10));
    EXPECT_TRUE(QDir(folder.path()).isEmpty());

    // No items is not the same as no folder: a readable file is still written.
    writeAuditSnapshot(plan, QStringLiteral("empty"), {}, QSize(10, 10));
    EXPECT_TRUE(readBack(QStringLiteral("empty")).value(QStringLiteral("items")).toArray().isEmpty());
}

TEST_F(AuditSnapshotTest, AFolderWhereTheFileGoesIsReportedAsNotWritten)
{
    // A folder that already has the file's name makes the write fail whichever user runs the test,
    // which removing write permission would not do for root.
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("blocked.winui.json")));
    const int mark = int(auditLogRecords().size());
    writeAuditSnapshot(plan, QStringLiteral("blocked"), manyRecords(1), QSize(10, 10));
    // The warning must be the sole record, so a failed write can't also claim that the file was
    // written.
    EXPECT_EQ(auditTextsSince(mark),
              QStringList(QStringLiteral("W could not write ") + snapshotPath(QStringLiteral("blocked"))));
}

TEST_F(AuditSnapshotTest, AWriteCutShortIsReportedAndKeepsTheEarlierSnapshot)
{
    writeAuditSnapshot(plan, QStringLiteral("cut"), {}, QSize(10, 10));
    // The file object lives inside the lambda and is closed again before the second write to the
    // same path. A failed open gives empty bytes, caught by the assertion below.
    const QByteArray earlier = [this] {
        QFile file(snapshotPath(QStringLiteral("cut")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    ASSERT_FALSE(earlier.isEmpty());

    // A file size limit above the log's size and far below the snapshot's: the write runs out of room.
    const qint64 logSize = QFileInfo(auditLogPath()).size();
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the process when a write passes the limit. With it ignored the
    // write fails with an error instead, so this must happen before the limit is lowered.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // The limit holds for any file the process writes, the log included, hence the log's size plus
    // 64 KiB. The 2000 records carry 128,000 characters of text alone. Just the soft limit is
    // lowered, since a process without privileges could not raise the hard one again.
    limited.rlim_cur = rlim_t(logSize + 64 * 1024);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const int mark = int(auditLogRecords().size());
    writeAuditSnapshot(plan, QStringLiteral("cut"), manyRecords(2000), QSize(10, 10));
    // The limit is lifted before the signal's handler returns and before any check, so neither
    // test output nor a failed assertion can run into it.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(auditTextsSince(mark),
              QStringList(QStringLiteral("W could not write ") + snapshotPath(QStringLiteral("cut"))));
    QFile file(snapshotPath(QStringLiteral("cut")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Equal bytes show that the writer leaves the old file alone until the new one is complete.
    EXPECT_EQ(file.readAll(), earlier);
}

} // namespace
