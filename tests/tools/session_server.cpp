// Runs a Server with a TCP listener on the test pattern, printing its signals as lines that the
// black-box tests wait for. Options: --port N, -z (own client protocol), -C, -Q, -Q!, -Q@, -x,
// -j QUALITY, --video-hz HZ.
#include "server/core/Server.h"
#include "server/core/ServerConfig.h"
#include "server/core/TcpLinkListener.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace Vymora;

namespace {

void say(const QString &line)
{
    std::printf("[tool] %s\n", qPrintable(line));
    std::fflush(stdout);
}

int parse(int argc, char **argv)
{
    ServerConfig &config = serverConfig();
    config.testPattern = true;
    int port = 5901;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (!std::strcmp(arg, "--port") && hasValue)
            port = std::atoi(argv[++i]);
        else if (!std::strcmp(arg, "-z"))
            config.ownProtocol = true;
        else if (!std::strcmp(arg, "-C"))
            config.invertUpdateMode = true;
        else if (!std::strcmp(arg, "-Q"))
            config.forceFormat = 1;
        else if (!std::strcmp(arg, "-Q!"))
            config.forceFormat = 2;
        else if (!std::strcmp(arg, "-Q@")) {
            config.forceFormat = 2;
            config.forceFormatDither = true;
        } else if (!std::strcmp(arg, "-x"))
            config.clipboardSync = false;
        else if (!std::strcmp(arg, "-j") && hasValue)
            config.jpegQuality = std::atoi(argv[++i]);
        else if (!std::strcmp(arg, "--video-hz") && hasValue)
            config.videoHzCeiling = std::atoi(argv[++i]);
    }
    return port;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("26.8.14"));
    const int port = parse(argc, argv);
    Server server(port);
    server.addListener(new TcpLinkListener());
    QObject::connect(&server, &Server::connected, [&] { say(QStringLiteral("connected %1").arg(server.sessionCount())); });
    QObject::connect(&server, &Server::disconnected, [&] { say(QStringLiteral("disconnected %1").arg(server.sessionCount())); });
    QObject::connect(&server, &Server::clientBacklightReceived, [](int v) { say(QStringLiteral("backlight %1").arg(v)); });
    QObject::connect(&server, &Server::clientWarmthReceived, [](int v) { say(QStringLiteral("warmth %1").arg(v)); });
    QObject::connect(&server, &Server::clientOrientationReceived, [](bool p) { say(QStringLiteral("orientation %1").arg(int(p))); });
    QObject::connect(&server, &Server::clientCopied, [](const QString &t) { say(QStringLiteral("copied %1").arg(t)); });
    QObject::connect(&server, &Server::clientDebugBeamReceived, [](const QString &t) {
        say(QStringLiteral("beam %1").arg(QString(t).replace(QLatin1Char('\n'), QLatin1Char('|'))));
    });
    if (!server.start())
        return 1;
    return app.exec();
}
