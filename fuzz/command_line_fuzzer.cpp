// The server's command line as the program reads it before it starts anything: the colour matrix
// scan, the option parser, every option's own reader and the port. Input: the arguments after the
// program name, separated by zero bytes. The maintenance commands are left out: they act on the
// machine at once.
#include "server/base/ServerConfig.h"
#include "server/host/ApplyOptions.h"
#include "server/host/ColorMatrixPreScan.h"
#include "server/host/OptionTable.h"
#include "server/trace/FlightRecorder.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>

using namespace Vymora;

namespace {

constexpr int kMostArguments = 64;

QStringList argumentsOf(const uint8_t *data, size_t size)
{
    QStringList list{QStringLiteral("VymoraServer")};
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const QByteArray &part : bytes.split('\0')) {
        if (list.size() > kMostArguments)
            break;
        list << QString::fromLocal8Bit(part);
    }
    return list;
}

// The options start the trace server on its fixed port the first time; started here first, on a
// port this process holds itself, the server falls back to a free loopback port instead.
void startTraceServerAside()
{
    static const int held = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (held < 0 || ::bind(held, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        ::getsockname(held, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        std::fprintf(stderr, "command line fuzz: no port to hold\n");
        std::abort();
    }
    FlightRecorder::instance().start(ntohs(address.sin_port));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static int argc = 1;
    static char name[] = "VymoraServer";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    startTraceServerAside();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ServerConfig &config = serverConfig();
    config = ServerConfig();
    QCommandLineParser parser;
    buildOptionTable(parser);
    QStringList arguments;
    if (!preScanColorMatrix(argumentsOf(data, size), arguments, config) || !parser.parse(arguments))
        return 0;
    uint16_t port = 0;
    if (applyOptions(parser, arguments, config))
        parsePort(parser, port);
    return 0;
}
