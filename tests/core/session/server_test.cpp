#include "server/base/ServerConfig.h"
#include "server/core/link/ILinkListener.h"
#include "server/core/session/Server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

using namespace Vymora;

namespace {

// A listener that refuses to listen, and remembers whether it was asked.
class RefusingListener : public ILinkListener {
public:
    bool asked = false;
    bool listen(quint16) override
    {
        asked = true;
        return false;
    }
    void close() override {}
    bool isListening() const override { return false; }
    bool usesPort() const override { return true; }
    QString errorString() const override { return QStringLiteral("address in use"); }
    ILink *nextPendingConnection() override { return nullptr; }
};

class ServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "server_test";
        static char *argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }
    void SetUp() override
    {
        saved = serverConfig();
        serverConfig().testPattern = true;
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
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "no listeners added to server\n");
    }
    {
        Server server(0);
        auto *listener = new RefusingListener;
        server.addListener(listener);
        server.addListener(nullptr);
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
    server.start();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("activated clipboard\n"), std::string::npos);
    EXPECT_EQ(err.find("cannot activate clipboard!"), std::string::npos);
}
