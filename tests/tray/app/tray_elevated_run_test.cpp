#include "tests/support/Emulation.h"
#include "tray/app/EngineHost.h"
#include "tray/app/Tray.h"
#include "tray/app/support/FakeServerProgram.h"
#include "tray/base/Settings.h"
#include "tray/base/TrayLog.h"

#include "winshim/support/ScopedMachine.h"
#include "tray/app/support/Emissions.h"
#include "tests/support/EventWait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace {

// A tray on a machine of its own, whose server program beside it is the fake server. The log is
// verbose, so a failing case shows what the tray did.
struct ElevatedRun {
    ScopedMachine machine;
    QTemporaryDir appData;
    int argc = 2;
    char name[24] = "tray_elevated_run";
    char verbose[12] = "--verbose";
    char *argv[3] = {name, verbose, nullptr};
    QApplication app{
        (qputenv("QT_QPA_PLATFORM", "offscreen"), qputenv("LOCALAPPDATA", appData.path().toLocal8Bit()), argc), argv};
    FakeServerProgram server;
    Settings settings;
    Tray tray{settings};

    ElevatedRun() { TrayLog::init(argc, argv); }

    QString package(const char *file) const
    {
        return QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + QStringLiteral("/driver/")
                                        + QLatin1String(file));
    }

    QString program() const
    {
        return QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + QLatin1Char('/')
                                        + EngineHost::serverFileName());
    }
};

class ElevatedRuns : public ::testing::Test {
protected:
    void SetUp() override { SKIP_UNDER_EMULATION("qemu-user cannot start the stand-in server"); }
};

} // namespace

TEST_F(ElevatedRuns, AFailedUsbInstallShowsTheManualCommandAtOnce)
{
    ElevatedRun run;
    run.server.play(R"([[{"sleep": 0.4}, {"exit": 1}]])");
    Emissions query(&run.tray, &Tray::reqUsbQuery);
    testing::internal::CaptureStdout();
    run.tray.installUsbDriver();
    EXPECT_TRUE(run.tray.usbInstalling());
    run.tray.installUsbDriver();
    ASSERT_TRUE(waitFor([&] { return !run.tray.usbInstalling(); }));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[Tray] USB driver install exited 1\n"), std::string::npos) << out;
    EXPECT_EQ(query.count, 1);
    EXPECT_TRUE(run.tray.usbNoticeShow());
    EXPECT_TRUE(run.tray.usbNoticeFailed());
    EXPECT_EQ(run.tray.usbNoticeCommand(),
              QStringLiteral("pnputil /add-driver \"%1\" /install").arg(run.package("VymoraAoa.inf")));
    ASSERT_EQ(run.server.starts().size(), 1);
    EXPECT_EQ(run.server.starts()[0],
              (QStringList{QStringLiteral("--install-usb-driver"), run.package("VymoraAoa.inf")}));
    const winshim::Json shell = run.machine.observed()["shell"];
    ASSERT_EQ(shell.size(), 1u);
    EXPECT_EQ(shell[0]["verb"], "runas");
    EXPECT_EQ(QString::fromStdString(shell[0]["file"]), run.program());
    EXPECT_EQ(QString::fromStdString(shell[0]["parameters"]),
              QStringLiteral("--install-usb-driver \"%1\"").arg(run.package("VymoraAoa.inf")));
}

// The notice waits for the accessory to settle: a server that reports it working in time makes it
// needless.
TEST_F(ElevatedRuns, ASuccessfulUsbInstallShowsItsNoticeOnlyWhileTheFaultStays)
{
    for (const bool faultClears : {true, false}) {
        ElevatedRun run;
        run.server.play(R"([[{"exit": 0}]])");
        run.tray.setUsbState(3, 2, true, QStringLiteral("driver missing"));
        run.tray.installUsbDriver();
        ASSERT_TRUE(waitFor([&] { return !run.tray.usbInstalling(); }));
        if (faultClears)
            run.tray.setUsbState(5, 0, false, QString());
        runEventsFor(2000);
        EXPECT_FALSE(run.tray.usbNoticeShow());
        if (faultClears)
            runEventsFor(1500);
        else
            EXPECT_TRUE(waitFor([&] { return run.tray.usbNoticeShow(); }));
        EXPECT_EQ(run.tray.usbNoticeShow(), !faultClears) << faultClears;
        EXPECT_FALSE(run.tray.usbNoticeFailed());
        EXPECT_TRUE(run.tray.usbNoticeCommand().isEmpty());
    }
}

TEST_F(ElevatedRuns, ADeclinedPromptStartsNothingAndFreesTheFlagAtOnce)
{
    ElevatedRun run;
    run.machine.edit([](winshim::Json &m) { m["shell"] = {{"declineElevation", true}}; });
    const struct {
        void (Tray::*call)();
        bool (Tray::*busy)() const;
        const char *line;
    } cases[] = {
        {&Tray::installUsbDriver, &Tray::usbInstalling, "[Tray] USB driver install was not started\n"},
        {&Tray::installDisplayDriver, &Tray::displayInstalling, "[Tray] display driver install was not started\n"},
        {&Tray::repairDisplayDriver, &Tray::displayRepairing, "[Tray] display driver repair was not started\n"},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStdout();
        (run.tray.*c.call)();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        EXPECT_FALSE((run.tray.*c.busy)());
    }
    EXPECT_TRUE(run.server.starts().isEmpty());
    EXPECT_FALSE(run.tray.usbNoticeShow());
}

namespace {

// A driver package beside the program for the life of the object. The cases of the program may run
// at once, so each holds the folder's lock meanwhile.
struct PackageBesideProgram {
    QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/driver");
    int lock = -1;

    explicit PackageBesideProgram(const QByteArray &bytes)
    {
        QDir().mkpath(folder);
        lock = ::open((folder + QStringLiteral("/.lock")).toLocal8Bit().constData(), O_CREAT | O_RDWR, 0600);
        flock(lock, LOCK_EX);
        QFile file(folder + QStringLiteral("/VymoraIdd.inf"));
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }
    ~PackageBesideProgram()
    {
        QFile::remove(folder + QStringLiteral("/VymoraIdd.inf"));
        flock(lock, LOCK_UN);
        ::close(lock);
    }
    PackageBesideProgram(const PackageBesideProgram &) = delete;
    PackageBesideProgram &operator=(const PackageBesideProgram &) = delete;
};

// The driver installed meanwhile: its device works, and its driver is older than the package.
void installOlderDriver(ScopedMachine &machine)
{
    const char key[] = "{4d36e968-e325-11ce-bfc1-08002be10318}\\0007";
    machine.edit([&](winshim::Json &m) {
        m["devices"] = {
            {{"instanceId", "ROOT\\DISPLAY\\0000"},
             {"driverKey", key},
             {"interfaces", {{{"class", "{C6A7F9B4-3E2D-4B18-9A5C-7D1E0F84B62A}"}, {"path", "\\\\?\\idd#0000"}}}}}};
        m["registry"][std::string("HKLM\\SYSTEM\\CurrentControlSet\\Control\\Class\\") + key] = {
            {"DriverDate", "1/1/2024"}, {"DriverVersion", "1.0.0.0"}};
    });
}

} // namespace

// Both answers are read again together: late after an install, which Windows needs a moment to show,
// and at once after a repair, before the tray's thread goes back to its events.
TEST_F(ElevatedRuns, DisplaySupportIsReadAgainLateAfterAnInstallAndAtOnceAfterARepair)
{
    const struct {
        void (Tray::*call)();
        bool (Tray::*busy)() const;
        void (Tray::*busyChanged)();
        const char *parameters;
        const char *exitLine;
        bool atOnce;
    } cases[] = {
        {&Tray::installDisplayDriver, &Tray::displayInstalling, &Tray::displayInstallingChanged,
         "--install-driver \"%1\"", "[Tray] display driver install exited 0\n", false},
        {&Tray::repairDisplayDriver, &Tray::displayRepairing, &Tray::displayRepairingChanged, "--repair-driver",
         "[Tray] display driver repair exited 0\n", true},
    };
    for (const auto &c : cases) {
        ElevatedRun run;
        ASSERT_EQ(run.tray.displaySupport(), 1);
        ASSERT_FALSE(run.tray.displayStale());
        PackageBesideProgram package("DriverVer=06/01/2026,2.0.0.0\n");
        installOlderDriver(run.machine);
        QElapsedTimer clock;
        clock.start();
        QList<double> supportRead;
        QList<double> staleRead;
        QObject::connect(&run.tray, &Tray::displaySupportChanged, [&] { supportRead << clock.elapsed() / 1000.0; });
        QObject::connect(&run.tray, &Tray::displayStaleChanged, [&] { staleRead << clock.elapsed() / 1000.0; });
        double ended = -1;
        bool readAtOnce = false;
        QObject::connect(&run.tray, c.busyChanged, [&] {
            if ((run.tray.*c.busy)())
                return;
            ended = clock.elapsed() / 1000.0;
            QTimer::singleShot(0, &run.tray, [&] { readAtOnce = !supportRead.isEmpty(); });
        });
        run.server.play(R"([[{"exit": 0}]])");
        testing::internal::CaptureStdout();
        (run.tray.*c.call)();
        (run.tray.*c.call)();
        ASSERT_TRUE(waitFor([&] { return !supportRead.isEmpty() && !staleRead.isEmpty(); })) << c.exitLine;
        // A second read would follow the first at once.
        runEventsFor(500);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.exitLine);
        ASSERT_EQ(supportRead.size(), 1) << c.exitLine;
        ASSERT_EQ(staleRead.size(), 1) << c.exitLine;
        EXPECT_EQ(run.tray.displaySupport(), 0);
        EXPECT_TRUE(run.tray.displayStale());
        EXPECT_EQ(readAtOnce, c.atOnce) << c.exitLine;
        ASSERT_GE(ended, 0) << c.exitLine;
        if (!c.atOnce) {
            EXPECT_GE(supportRead.first() - ended, 2.4) << "the install's moment to settle";
        }
        EXPECT_NEAR(staleRead.first(), supportRead.first(), 0.2);
        ASSERT_EQ(run.server.starts().size(), 1);
        const winshim::Json shell = run.machine.observed()["shell"];
        ASSERT_EQ(shell.size(), 1u);
        EXPECT_EQ(QString::fromStdString(shell[0]["parameters"]),
                  QString::fromLatin1(c.parameters).replace(QStringLiteral("%1"), run.package("VymoraIdd.inf")));
    }
}

TEST_F(ElevatedRuns, TheUsbNoticeClosesThePopupAndADismissHidesIt)
{
    ElevatedRun run;
    Emissions notice(&run.tray, &Tray::usbNoticeChanged);
    run.tray.noteMenuVisible(true);
    run.tray.stageUsbNotice(true);
    EXPECT_FALSE(run.tray.menuShow());
    EXPECT_TRUE(run.tray.usbNoticeShow());
    EXPECT_EQ(
        run.tray.usbNoticeCommand(),
        QStringLiteral("pnputil /add-driver \"C:\\Program Files\\Halvorne Vare\\driver\\VymoraAoa.inf\" /install"));
    run.tray.stageUsbNotice(false);
    EXPECT_TRUE(run.tray.usbNoticeCommand().isEmpty());
    EXPECT_EQ(notice.count, 2);
    run.tray.dismissUsbNotice();
    run.tray.dismissUsbNotice();
    EXPECT_FALSE(run.tray.usbNoticeShow());
    EXPECT_EQ(notice.count, 3);
}

TEST_F(ElevatedRuns, AShellFailureOrAnUnreadableEndEndsTheRun)
{
    ElevatedRun run;
    run.machine.setFault("ShellExecuteExW", {{"lastError", 2}, {"times", 1}});
    testing::internal::CaptureStdout();
    run.tray.repairDisplayDriver();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Tray] display driver repair was not started\n");
    EXPECT_FALSE(run.tray.displayRepairing());
    run.server.play(R"([[{"sleep": 1}, {"exit": 0}]])");
    run.machine.setFault("GetExitCodeProcess", {{"lastError", 6}});
    testing::internal::CaptureStdout();
    run.tray.repairDisplayDriver();
    ASSERT_TRUE(waitFor([&] { return !run.tray.displayRepairing(); }));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Tray] display driver repair exited 259\n");
}

// A driver installed or broken while the popup was shut shows when it opens.
TEST_F(ElevatedRuns, OpeningThePopupReadsTheDriverAnswersAgain)
{
    ElevatedRun run;
    PackageBesideProgram package("DriverVer=06/01/2026,2.0.0.0\n");
    installOlderDriver(run.machine);
    EXPECT_EQ(run.tray.displaySupport(), 1);
    run.tray.showMenu(nullptr);
    EXPECT_EQ(run.tray.displaySupport(), 0);
    EXPECT_TRUE(run.tray.displayStale());
    run.machine.edit([](winshim::Json &m) { m["devices"][0]["problem"] = 28; });
    run.tray.showMenu(nullptr);
    EXPECT_EQ(run.tray.displaySupport(), 4);
}
