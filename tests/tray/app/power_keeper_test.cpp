#include "tray/app/PowerKeeper.h"

#include "tests/tray/app/support/WindowTestProcess.h"
#include "winshim/machine/Machine.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <ctime>
#include <string>
#include <vector>

namespace {

using winshim::Json;

const char *const S = "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c";
const char *const T = "a1841308-3541-4fab-bc81-f71556f20b4a";

// The application and the log are the test program's, shared with its window tests: every case
// reads the records written since it began.
QStringList allRecords()
{
    return windowTestLogText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A simulated machine with the plans S (1, 2), active, and T (1, 1), and a local application data
// folder of its own, for one case.
class PowerKeeperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        startWindowTestProcess("power_keeper_test");
        qputenv("WINSHIM_MACHINE", folder.filePath(QStringLiteral("machine.json")).toLocal8Bit());
        qputenv("LOCALAPPDATA", folder.filePath(QStringLiteral("appdata")).toLocal8Bit());
        QDir().mkpath(folder.filePath(QStringLiteral("appdata")));
        setPlans(S, {1, 2}, {1, 1});
        logMark = allRecords().size();
    }

    void TearDown() override
    {
        PowerKeeper::allowSleep();
        qunsetenv("WINSHIM_MACHINE");
        qunsetenv("LOCALAPPDATA");
    }

    static void edit(const std::function<void(Json &machine)> &change) { ASSERT_TRUE(winshim::updateMachine(change)); }

    static void setPlans(const char *active, std::pair<int, int> s, std::pair<int, int> t)
    {
        edit([&](Json &m) {
            m["power"] = {{"activeScheme", active},
                          {"schemes",
                           {{S, {{"lidCloseAc", s.first}, {"lidCloseDc", s.second}}},
                            {T, {{"lidCloseAc", t.first}, {"lidCloseDc", t.second}}}}}};
        });
    }

    static void setLid(const char *scheme, const char *half, int value)
    {
        edit([&](Json &m) { m["power"]["schemes"][scheme][half] = value; });
    }

    static void setActive(const char *scheme)
    {
        edit([&](Json &m) { m["power"]["activeScheme"] = scheme; });
    }

    static void setFault(const char *api, Json fault)
    {
        edit([&](Json &m) { m["faults"][api] = std::move(fault); });
    }

    static std::pair<int64_t, int64_t> lid(const char *scheme)
    {
        const Json plan = winshim::member(winshim::member(winshim::machineSetting("power"), "schemes"), scheme);
        return {winshim::intOf(winshim::member(plan, "lidCloseAc")),
                winshim::intOf(winshim::member(plan, "lidCloseDc"))};
    }

    QString recordPath() const { return folder.filePath(QStringLiteral("appdata/Halvorne Vare/lid-close.txt")); }

    bool recordExists() const { return QFile::exists(recordPath()); }

    // The record file's lines without their times.
    QStringList recordLines() const
    {
        QFile file(recordPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList lines;
        for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            lines << line.section(QLatin1Char(' '), 0, 2);
        return lines;
    }

    void writeRecord(const QByteArray &text) const
    {
        QDir().mkpath(folder.filePath(QStringLiteral("appdata/Halvorne Vare")));
        QFile file(recordPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // The "lid" records written since the case began, without their time stamps: "W text".
    QStringList lidRecords() const
    {
        QStringList found;
        const QStringList records = allRecords();
        for (int i = logMark; i < records.size(); ++i) {
            const QString &record = records[i];
            const int end = record.indexOf(QLatin1Char(']'));
            const QString rest = record.mid(end + 2);
            if (rest.mid(2, 9).trimmed() == QLatin1String("lid"))
                found << rest.left(1) + QLatin1Char(' ') + rest.mid(13);
        }
        return found;
    }

    QTemporaryDir folder;
    qsizetype logMark = 0;
};

QString line(const char *scheme, int ac, int dc)
{
    return QStringLiteral("%1 %2 %3").arg(QLatin1String(scheme)).arg(ac).arg(dc);
}

TEST_F(PowerKeeperTest, NamesTheActions)
{
    const std::vector<std::pair<unsigned, std::string>> cases = {{0, "nothing"},
                                                                 {1, "sleep"},
                                                                 {2, "hibernate"},
                                                                 {3, "shut down"},
                                                                 {4, "something this build does not recognise"}};
    for (const auto &c : cases)
        EXPECT_EQ(PowerKeeper::lidActionName(c.first), c.second);
}

TEST_F(PowerKeeperTest, APlanAtNothingIsRecordedAsNothingAndHandedBackAsNothing)
{
    setPlans(S, {0, 0}, {1, 1});
    PowerKeeper::keepAwake();
    EXPECT_EQ(recordLines(), QStringList{line(S, 0, 0)});
    PowerKeeper::allowSleep();
    EXPECT_FALSE(recordExists());
    EXPECT_EQ(lid(S), std::make_pair(int64_t(0), int64_t(0)));
    EXPECT_EQ(lidRecords(),
              QStringList({"I closing the lid already does nothing; holding it there for the session",
                           "I closing the lid means nothing again (on battery: nothing)"}));
}

TEST_F(PowerKeeperTest, FourSetBacksInOneHoldGiveThreeWarnings)
{
    PowerKeeper::keepAwake();
    for (int i = 0; i < 4; ++i) {
        setLid(S, "lidCloseAc", 1);
        PowerKeeper::reassertLidHold();
        EXPECT_EQ(lid(S), std::make_pair(int64_t(0), int64_t(0))) << i;
    }
    const QString warning =
        "W something set closing the lid back to sleep while a client is connected; holding it at nothing again";
    EXPECT_EQ(lidRecords().count(warning), 3) << lidRecords().join('\n').toStdString();
    PowerKeeper::reassertLidHold();
    EXPECT_EQ(lidRecords().count(warning), 3) << "a value still held needs no word";
}

// A plan switch whose hand-back fails keeps the old plan's record beside the new one's, and the next
// start puts both plans back.
TEST_F(PowerKeeperTest, AFailedHandBackAtAPlanSwitchKeepsTheOldPlansRecord)
{
    PowerKeeper::keepAwake();
    setFault("PowerWriteACValueIndex", {{"times", 1}, {"result", 5}});
    setActive(T);
    PowerKeeper::reassertLidHold();
    EXPECT_EQ(lid(S), std::make_pair(int64_t(0), int64_t(2)));
    EXPECT_EQ(lid(T), std::make_pair(int64_t(0), int64_t(0)));
    EXPECT_EQ(recordLines(), QStringList({line(S, 1, 2), line(T, 1, 1)}));
    EXPECT_TRUE(lidRecords().contains("E cannot put the lid-close action back to sleep; the next run will try again"));

    PowerKeeper::restoreLeftoverLidHold();
    EXPECT_EQ(lid(S), std::make_pair(int64_t(1), int64_t(2)));
    EXPECT_EQ(lid(T), std::make_pair(int64_t(1), int64_t(1)));
    EXPECT_FALSE(recordExists());
}

// Switching back to a plan whose hand-back failed takes its values from the record, not from the
// nothing the failed hand-back left.
TEST_F(PowerKeeperTest, HoldingAPlanAgainKeepsItsRecordedValues)
{
    PowerKeeper::keepAwake();
    setFault("PowerWriteACValueIndex", {{"times", 1}, {"result", 5}});
    setActive(T);
    PowerKeeper::reassertLidHold();
    setActive(S);
    PowerKeeper::reassertLidHold();
    EXPECT_EQ(recordLines(), QStringList{line(S, 1, 2)});
    PowerKeeper::allowSleep();
    EXPECT_EQ(lid(S), std::make_pair(int64_t(1), int64_t(2)));
    EXPECT_EQ(lid(T), std::make_pair(int64_t(1), int64_t(1)));
    EXPECT_FALSE(recordExists());
}

TEST_F(PowerKeeperTest, ALeftoverRecordIsPutBackSparingWhatTheUserChanged)
{
    const int64_t tenMinutesAgo = int64_t(std::time(nullptr)) - 600;
    setPlans(S, {0, 0}, {0, 1});
    writeRecord(QStringLiteral("%1 1 2 %3\n%2 3 3 %3").arg(S, T).arg(tenMinutesAgo).toUtf8());
    PowerKeeper::restoreLeftoverLidHold();
    EXPECT_EQ(lid(S), std::make_pair(int64_t(1), int64_t(2)));
    EXPECT_EQ(lid(T), std::make_pair(int64_t(3), int64_t(1)));
    EXPECT_FALSE(recordExists());
    EXPECT_EQ(lidRecords(),
              QStringList({"W a run that ended 10 minutes ago left closing the lid doing nothing; putting it back to "
                           "sleep (on battery: hibernate)",
                           "W a run that ended 10 minutes ago left closing the lid doing nothing; putting it back to "
                           "shut down (on battery: sleep)"}));
}

TEST_F(PowerKeeperTest, ALeftoverThatWillNotGoBackStaysForTheNextStart)
{
    setPlans(S, {0, 0}, {1, 1});
    writeRecord(QStringLiteral("%1 1 2 %2\n").arg(S).arg(int64_t(std::time(nullptr))).toUtf8());
    setFault("PowerWriteDCValueIndex", {{"times", 1}, {"result", 5}});
    PowerKeeper::restoreLeftoverLidHold();
    EXPECT_EQ(recordLines(), QStringList{line(S, 1, 2)});
    EXPECT_TRUE(lidRecords().contains("E and it would not go back; this PC will not sleep when its lid is closed "
                                      "until that setting is put right by hand"));
}

TEST_F(PowerKeeperTest, ARecordThatDoesNotParseIsDeletedSilently)
{
    const std::vector<QByteArray> texts = {"", "garbage", "8c5e7fda 1 2 3\n",
                                           "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c 1 2\n"};
    setPlans(S, {0, 0}, {1, 1});
    for (const QByteArray &text : texts) {
        writeRecord(text);
        PowerKeeper::restoreLeftoverLidHold();
        EXPECT_FALSE(recordExists()) << text.constData();
    }
    EXPECT_EQ(lid(S), std::make_pair(int64_t(0), int64_t(0)));
    EXPECT_EQ(lidRecords(), QStringList());
}

TEST_F(PowerKeeperTest, WithoutLocalAppDataNothingIsRecorded)
{
    qputenv("LOCALAPPDATA", "");
    PowerKeeper::keepAwake();
    EXPECT_EQ(lid(S), std::make_pair(int64_t(0), int64_t(0)));
    EXPECT_FALSE(recordExists());
    PowerKeeper::allowSleep();
    EXPECT_EQ(lid(S), std::make_pair(int64_t(1), int64_t(2)));
}

} // namespace
