#pragma once
#include <QList>
#include <QString>

namespace Vymora {

// The IPv4 address the server tells the tablet and the user: the local address of the route towards
// the internet, else the best-scored interface address; empty when there is none. Asked afresh on
// every call.
QString advertisedAddress();

// The local IPv4 address of a datagram socket connected to target, port 80 (which sends nothing);
// empty on any failure and for 0.0.0.0 or 127.0.0.1.
QString probeOutboundAddress(const char *target);

// One IPv4 address entry of a network interface, as the ranking sees it.
struct InterfaceAddress {
    QString interfaceName; // the system's name ("eth0", "wlp2s0", ...)
    bool up = true;
    bool running = true;
    bool loopback = false;
    bool pointToPoint = false;
    QString address;       // dotted IPv4
    int prefixLength = 24;
};

// The best address of the table: entries of interfaces that are up, running and not loopback, not
// link-local, scored -40 point-to-point, -30 "bridge*", -50 for x.y.z.1 with a prefix of 24 or more,
// +10 "eth*"/"enp*" else +5 "wl*"; the first of the highest score wins. Empty for no candidate.
QString bestInterfaceAddress(const QList<InterfaceAddress> &table);

// The IPv4 entries of this machine's interfaces, in the system's order.
QList<InterfaceAddress> interfaceAddressTable();

// bestInterfaceAddress of this machine's table.
QString rankInterfaceAddresses();

} // namespace Vymora
