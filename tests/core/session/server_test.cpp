/*
 * Checks how a server starts and stops, using listeners and a clipboard backend that only record
 * what is asked of them. Failed starts are judged by their exact error text, and a stop by the
 * order in which the fakes write to one shared log. The fixture supplies the Qt application and
 * puts the global config back after each test, since the tests change it in place.
 */
#include "server/base/ServerConfig.h"
#include "server/core/link/ILinkListener.h"
#include "server/core/session/Server.h"
#include "server/platform/SysClip.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>
#include <string>
#include <vector>

using namespace Vymora;

namespace {

// A listener that refuses to listen, and remembers whether it was asked.
class RefusingListener : public ILinkListener {
public:
    bool asked = false;
    bool listen(quint16) override
    {
        // Noted before refusing, so a test can tell a refused start from one that never reached
        // the listener.
        asked = true;
        return false;
    }
    void close() override {}
    bool isListening() const override { return false; }
    bool usesPort() const override { return true; }
    QString errorString() const override { return QStringLiteral("address in use"); }
    ILink *nextPendingConnection() override { return nullptr; }
};

// A listener and a clipboard backend that note the steps of a stop in one shared log.
class NotingListener : public ILinkListener {
public:
    explicit NotingListener(std::vector<std::string> &log) : log(log) {}
    bool listen(quint16) override { return listening = true; }
    void stopAccepting() override { log.push_back("the listener looks for no more connections"); }
    void close() override
    {
        listening = false;
        log.push_back("the listener closed");
    }
    bool isListening() const override { return listening; }
    bool usesPort() const override { return false; }
    QString errorString() const override { return QString(); }
    ILink *nextPendingConnection() override { return nullptr; }

    // Held by reference: the log must outlive the listener, so a test declares it before the
    // server that owns the listener.
    std::vector<std::string> &log;
    bool listening = false;
};

// Accepts whatever it is given and notes only its stop, so the log holds nothing but the steps of
// stopping.
class NotingClip : public SysClip {
public:
    explicit NotingClip(std::vector<std::string> &log) : log(log) {}
    bool start() override { return true; }
    void setListener(Listener) override {}
    bool setText(std::string, Encoding) override { return true; }
    void stop() override { log.push_back("the clipboard stopped"); }

    std::vector<std::string> &log;
};

class ServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "server_test";
        static char *argv[] = {name, nullptr};
        // Static, so it is built once for the whole suite; Qt allows one application object per
        // process.
        static QCoreApplication app(argc, argv);
    }
    void SetUp() override
    {
        saved = serverConfig();
        serverConfig().testPattern = true;
        // Off by default, so the platform's clipboard takes part only in a test that turns it on.
        serverConfig().clipboardSync = false;
    }
    void TearDown() override { serverConfig() = saved; }
    ServerConfig saved;
};

} // namespace

TEST_F(ServerTest, StartFailsWithoutListenersOrWithOneThatWillNotListen)
{
    {
        Server server(0);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(server.start());
        // The whole text is compared, so a second message would fail the test too.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "no listeners added to server\n");
    }
    {
        Server server(0);
        auto *listener = new RefusingListener;
        server.addListener(listener);
        // A null listener is passed over: the error text below still has the one line, from the
        // real listener.
        server.addListener(nullptr);
        // The server becomes the listener's parent and so deletes it; the tests never delete a
        // listener themselves.
        EXPECT_EQ(listener->parent(), &server);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(server.start());
        EXPECT_TRUE(listener->asked);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "cannot start listener: address in use\n");
    }
}

TEST_F(ServerTest, ClipboardBackendOfThePlatformIsActivatedWithTheServer)
{
    serverConfig().clipboardSync = true;
    Server server(0);
    server.addListener(new RefusingListener);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // This start fails on the refusing listener, so its result is not looked at; the clipboard is
    // activated all the same, which is what the output shows.
    server.start();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("activated clipboard\n"), std::string::npos);
    EXPECT_EQ(err.find("cannot activate clipboard!"), std::string::npos);
}

// A listener that goes out for its connections (the USB host probing and switching phones) must not
// go on while the rest of the server stops: it is told before anything else can keep the stop.
TEST_F(ServerTest, AStopTellsTheListenersToLookForNoMoreConnectionsFirst)
{
    std::vector<std::string> log;
    Server server(0);
    server.addListener(new NotingListener(log));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(server.start());
    // Attached by hand after the start, as the fixture keeps the platform's clipboard out.
    server.attachClipboard(std::make_unique<NotingClip>(log));
    server.stop();
    testing::internal::GetCapturedStdout();
    // Comparing the whole log checks the order and also that each step happens once.
    EXPECT_EQ(log, (std::vector<std::string>{"the listener looks for no more connections", "the clipboard stopped",
                                             "the listener closed"}));
}
