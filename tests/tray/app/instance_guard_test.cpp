// The single-instance guard and its two clients in one process: the guard on the main thread's event
// loop, each client blocking on a thread of its own as a second start of the program would. Every test
// has its own temporary folder, where the guard's socket lives.
#include "tests/support/Ceiling.h"
#include "tray/app/InstanceClients.h"
#include "tray/app/InstanceGuard.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

class InstanceGuardTest : public ::testing::Test
{
protected:
    InstanceGuardTest() { qputenv("TMPDIR", folder.path().toUtf8()); }
    ~InstanceGuardTest() override
    {
        if (previousTmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", previousTmp);
    }

    // Runs client on a thread of its own while the event loop serves the guard; ends the loop when
    // the client is done (or at the ceiling). The ceiling's timer goes with the call: one left running
    // would end a later loop.
    template <typename Client> auto whileServing(Client client)
    {
        decltype(client()) result{};
        std::thread worker([&] {
            result = client();
            QMetaObject::invokeMethod(&app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        });
        QObject scope;
        QTimer::singleShot(kWaitCeilingMs, &scope, [] { QCoreApplication::exit(1); });
        QCoreApplication::exec();
        worker.join();
        return result;
    }

    // Runs the event loop until done() holds (or the ceiling has passed); answers done().
    bool serveUntil(const std::function<bool()> &done)
    {
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&done] {
            if (done())
                QCoreApplication::exit(0);
        });
        poll.start(10);
        QTimer::singleShot(kWaitCeilingMs, &poll, [] { QCoreApplication::exit(1); });
        QCoreApplication::exec();
        return done();
    }

    std::string socketPath() const
    {
        return (folder.path() + QStringLiteral("/") + InstanceGuard::name).toStdString();
    }

    // A listening Unix socket in the guard's place, served by hand.
    int listenRaw()
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath().c_str());
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd, 4), 0);
        return fd;
    }

    const QByteArray previousTmp = qgetenv("TMPDIR");
    QTemporaryDir folder{QDir::tempPath() + QStringLiteral("/guard-XXXXXX")};
    int argc = 1;
    char name[16] = "instance_guard";
    char *argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
};

} // namespace

TEST(QuitOutcome, EveryOutcomeHasItsName)
{
    const std::pair<int, const char *> names[] = {{0, "stopped"}, {1, "no-tray"},   {2, "no-answer"},
                                                  {3, "refused"}, {4, "unknown"},   {-1, "unknown"}};
    for (const auto &named : names)
        EXPECT_STREQ(quitOutcomeName(named.first), named.second) << named.first;
}

TEST_F(InstanceGuardTest, NothingRunningAnswersNoTrayAndSendsNoAction)
{
    EXPECT_EQ(requestQuit(20000), int(QuitNoTray));
    EXPECT_FALSE(sendDisplayAction(QStringLiteral("preset:3"), 2000));
}

TEST_F(InstanceGuardTest, AQuitIsAcknowledgedAndStoppedWhenTheCopyGoes)
{
    auto *guard = new InstanceGuard;
    ASSERT_TRUE(guard->claim());
    QObject::connect(guard, &InstanceGuard::quitRequested, guard, &QObject::deleteLater);
    EXPECT_EQ(whileServing([] { return requestQuit(20000); }), int(QuitStopped));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(socketPath()))) << "the name goes with the guard";
}

TEST_F(InstanceGuardTest, ACopyThatStaysIsRefusedAfterTheTimeLimit)
{
    InstanceGuard guard;
    ASSERT_TRUE(guard.claim());
    int quits = 0;
    QObject::connect(&guard, &InstanceGuard::quitRequested, [&quits] { ++quits; });
    EXPECT_EQ(whileServing([] { return requestQuit(600); }), int(QuitRefused));
    EXPECT_EQ(quits, 1);
}

TEST_F(InstanceGuardTest, DisplayActionsAreAnsweredAfterTheSignal)
{
    InstanceGuard guard;
    ASSERT_TRUE(guard.claim());
    QStringList actions;
    QObject::connect(&guard, &InstanceGuard::displayActionRequested, [&actions](const QString &action) {
        actions << action;
    });
    EXPECT_TRUE(whileServing([] { return sendDisplayAction(QStringLiteral("preset:3"), 2000); }));
    EXPECT_EQ(actions, QStringList{QStringLiteral("preset:3")});
}

TEST_F(InstanceGuardTest, ASecondClaimHandsOverWithShow)
{
    InstanceGuard first;
    ASSERT_TRUE(first.claim());
    int shows = 0;
    QObject::connect(&first, &InstanceGuard::showRequested, [&shows] { ++shows; });
    InstanceGuard second;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(second.claim());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[tray] another instance is already running, handing over\n");
    EXPECT_TRUE(serveUntil([&shows] { return shows > 0; }));
    EXPECT_EQ(shows, 1);
}

TEST_F(InstanceGuardTest, AStaleNameIsClearedAndClaimed)
{
    close(listenRaw()); // the socket file stays behind, with nobody listening
    InstanceGuard guard;
    ASSERT_TRUE(guard.claim());
    int actions = 0;
    QObject::connect(&guard, &InstanceGuard::displayActionRequested, [&actions] { ++actions; });
    EXPECT_TRUE(whileServing([] { return sendDisplayAction(QStringLiteral("best:1"), 2000); }));
    EXPECT_EQ(actions, 1);
}

TEST_F(InstanceGuardTest, ANameThatCannotBeListenedOnLeavesTheCopyRunning)
{
    // A folder in the socket's place: nothing can be removed or bound there.
    ASSERT_TRUE(QDir(folder.path()).mkdir(InstanceGuard::name));
    InstanceGuard guard;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(guard.claim());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("[tray] could not claim the single-instance lock: ", 0), 0u) << err;
}

TEST_F(InstanceGuardTest, OtherRepliesOrNoneAreNoAnswer)
{
    struct Case {
        const char *reply; // null: read the request, answer nothing
        int outcome;
    } cases[] = {{"NOPE\n", QuitNoAnswer}, {"quitting\n", QuitNoAnswer}, {nullptr, QuitNoAnswer}};
    for (const Case &c : cases) {
        unlink(socketPath().c_str());
        const int listener = listenRaw();
        std::thread peer([&] {
            const int fd = accept(listener, nullptr, nullptr);
            char request[16] = {};
            EXPECT_EQ(read(fd, request, sizeof request), 5);
            EXPECT_STREQ(request, "QUIT\n");
            if (c.reply) {
                EXPECT_GT(write(fd, c.reply, std::strlen(c.reply)), 0);
            }
            char rest;
            EXPECT_EQ(read(fd, &rest, 1), 0) << "the client closes";
            close(fd);
        });
        EXPECT_EQ(requestQuit(20000), c.outcome) << (c.reply ? c.reply : "(none)");
        peer.join();
        close(listener);
    }
}
