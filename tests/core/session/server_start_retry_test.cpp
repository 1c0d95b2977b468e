// A start that fails part-way leaves nothing running, so that the tray's retry can succeed.
#include "server/base/ServerConfig.h"
#include "server/core/link/ILinkListener.h"
#include "server/core/session/Server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

using namespace Vymora;

namespace {

// Listens or refuses as willListen says, so the same object can fail the first start and pass the
// retry. A refused listen also leaves listening false.
class SwitchableListener : public ILinkListener {
public:
    bool willListen = true;
    bool listening = false;
    bool listen(quint16) override { return listening = willListen; }
    void close() override { listening = false; }
    bool isListening() const override { return listening; }
    bool usesPort() const override { return true; }
    QString errorString() const override { return QStringLiteral("address in use"); }
    ILink *nextPendingConnection() override { return nullptr; }
};

} // namespace

TEST(ServerStartRetry, FailedStartUndoesItselfAndTheRetryStarts)
{
    // QCoreApplication holds argc by reference and needs argv for its whole life, so both are
    // static like the application itself.
    static int argc = 1;
    static char name[] = "server_start_retry_test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    const ServerConfig saved = serverConfig();
    serverConfig().testPattern = true;
    serverConfig().clipboardSync = false;
    {
        // The server is destroyed at the end of this block, before the config it ran on is put
        // back.
        Server server(0);
        auto *first = new SwitchableListener;
        auto *second = new SwitchableListener;
        // One listener is willing and one refuses: the start must fail as a whole, and the willing
        // one must not be left listening.
        second->willListen = false;
        server.addListener(first);
        server.addListener(second);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        EXPECT_FALSE(server.start());
        EXPECT_FALSE(server.isStarted());
        EXPECT_FALSE(first->isListening());

        second->willListen = true;
        EXPECT_TRUE(server.start());
        EXPECT_TRUE(server.isStarted());
        EXPECT_TRUE(first->isListening());
        EXPECT_TRUE(second->isListening());
        server.stop();
        EXPECT_FALSE(server.isStarted());
        // The capture spans both starts and the stop, so the line looked for may stand anywhere in
        // it.
        const std::string out = testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_NE(out.find("started server "), std::string::npos) << out;
    }
    serverConfig() = saved;
}
