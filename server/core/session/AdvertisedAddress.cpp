#include "server/core/session/AdvertisedAddress.h"

#include "server/base/SocketOwner.h"

#include "winapi.h"

#include <QHostAddress>
#include <QNetworkInterface>

namespace Vymora {

namespace {

bool startWinsock()
{
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

bool isLinkLocal(const QString &address)
{
    return QHostAddress(address).isInSubnet(QHostAddress(QStringLiteral("169.254.0.0")), 16);
}

bool endsInOne(const QString &address)
{
    return address.section(QLatin1Char('.'), 3, 3) == QLatin1String("1");
}

int score(const InterfaceAddress &entry)
{
    int s = 0;
    if (entry.pointToPoint)
        s -= 40;
    if (entry.interfaceName.startsWith(QLatin1String("bridge")))
        s -= 30;
    if (endsInOne(entry.address) && entry.prefixLength >= 24)
        s -= 50;
    if (entry.interfaceName.startsWith(QLatin1String("eth")) || entry.interfaceName.startsWith(QLatin1String("enp")))
        s += 10;
    else if (entry.interfaceName.startsWith(QLatin1String("wl")))
        s += 5;
    return s;
}

} // namespace

QString probeOutboundAddress(const char *target)
{
    if (!startWinsock())
        return QString();
    const SocketOwner owner(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    if (!owner)
        return QString();
    const SOCKET s = owner.get();
    QString result;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(80);
    sockaddr_in local{};
    int localLength = sizeof(local);
    char text[16] = {};
    if (inet_pton(AF_INET, target, &remote.sin_addr) == 1 &&
        connect(s, reinterpret_cast<const sockaddr *>(&remote), sizeof(remote)) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr *>(&local), &localLength) == 0 &&
        inet_ntop(AF_INET, &local.sin_addr, text, sizeof(text)))
        result = QString::fromLatin1(text);
    if (result == QLatin1String("0.0.0.0") || result == QLatin1String("127.0.0.1"))
        return QString();
    return result;
}

QString bestInterfaceAddress(const QList<InterfaceAddress> &table)
{
    QString best;
    int bestScore = 0;
    for (const InterfaceAddress &entry : table) {
        if (!entry.up || !entry.running || entry.loopback || isLinkLocal(entry.address))
            continue;
        const int s = score(entry);
        if (best.isEmpty() || s > bestScore) {
            best = entry.address;
            bestScore = s;
        }
    }
    return best;
}

QList<InterfaceAddress> interfaceAddressTable()
{
    QList<InterfaceAddress> table;
    for (const QNetworkInterface &iface : QNetworkInterface::allInterfaces()) {
        const auto flags = iface.flags();
        for (const QNetworkAddressEntry &entry : iface.addressEntries()) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            InterfaceAddress row;
            row.interfaceName = iface.name();
            row.up = flags.testFlag(QNetworkInterface::IsUp);
            row.running = flags.testFlag(QNetworkInterface::IsRunning);
            row.loopback = flags.testFlag(QNetworkInterface::IsLoopBack);
            row.pointToPoint = flags.testFlag(QNetworkInterface::IsPointToPoint);
            row.address = entry.ip().toString();
            row.prefixLength = entry.prefixLength();
            table.append(row);
        }
    }
    return table;
}

QString rankInterfaceAddresses()
{
    return bestInterfaceAddress(interfaceAddressTable());
}

QString advertisedAddress()
{
    const QString routed = probeOutboundAddress("8.8.8.8");
    return routed.isEmpty() ? rankInterfaceAddresses() : routed;
}

} // namespace Vymora
