// Runs a Server with a TCP listener on the test pattern, printing its signals as lines that the
// black-box tests wait for. Options: --port N, -z (own client protocol), -C, -Q, -Q!, -Q@, -x,
// -j QUALITY, --video-hz HZ. Lines on standard input play the tray's commands: "backlight N",
// "warmth N".
#include "server/base/ServerConfig.h"
#include "server/core/link/TcpLinkListener.h"
#include "server/core/session/Server.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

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

// Reads the commands that arrived on standard input; stops listening at its end.
void readCommands(Server &server, QSocketNotifier &notifier, std::string &pending)
{
    char chunk[256];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0) {
        notifier.setEnabled(false);
        return;
    }
    pending.append(chunk, size_t(n));
    for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        int level = 0;
        if (std::sscanf(line.c_str(), "backlight %d", &level) == 1)
            server.sendBacklight(uint8_t(level));
        else if (std::sscanf(line.c_str(), "warmth %d", &level) == 1)
            server.sendWarmth(uint8_t(level));
        else
            continue;
        say(QStringLiteral("broadcast %1").arg(QString::fromStdString(line)));
    }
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
    std::string pending;
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, [&] { readCommands(server, commands, pending); });
    return app.exec();
}
