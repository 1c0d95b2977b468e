// The ranking of interface addresses that decides the advertised address without a default route.
#include "server/core/session/AdvertisedAddress.h"

#include <gtest/gtest.h>

using namespace Vymora;

namespace {

InterfaceAddress entry(const char *name, const char *address, int prefix = 24)
{
    InterfaceAddress row;
    row.interfaceName = QString::fromLatin1(name);
    row.address = QString::fromLatin1(address);
    row.prefixLength = prefix;
    return row;
}

InterfaceAddress with(InterfaceAddress row, bool up, bool running, bool loopback, bool pointToPoint)
{
    row.up = up;
    row.running = running;
    row.loopback = loopback;
    row.pointToPoint = pointToPoint;
    return row;
}

} // namespace

TEST(AdvertisedAddress, RankingPicksTheBestCandidate)
{
    struct Case {
        const char *what;
        QList<InterfaceAddress> table;
        const char *expected;
    } cases[] = {
        {"nothing", {}, ""},
        {"only loopback and link-local",
         {with(entry("lo", "127.0.0.1", 8), true, true, true, false), entry("eth0", "169.254.7.9", 16)}, ""},
        {"interface down or not running",
         {with(entry("eth0", "192.168.1.20"), false, true, false, false),
          with(entry("eth1", "192.168.2.20"), true, false, false, false)},
         ""},
        {"wired beats wireless", {entry("wlp2s0", "192.168.1.20"), entry("enp3s0", "10.0.0.5")}, "10.0.0.5"},
        {"wireless beats an unnamed kind", {entry("vy0", "10.99.0.2"), entry("wlan0", "192.168.1.20")}, "192.168.1.20"},
        {"VPN point-to-point loses", {with(entry("eth0", "10.8.0.2"), true, true, false, true), entry("vy0", "10.1.1.2")},
         "10.1.1.2"},
        {"bridge loses", {entry("bridge0", "192.168.64.2"), entry("vy0", "192.168.1.20")}, "192.168.1.20"},
        {"host-only x.y.z.1/24 loses", {entry("eth0", "192.168.56.1"), entry("vy0", "192.168.1.20")}, "192.168.1.20"},
        {"x.y.z.1 in a wider network is ordinary", {entry("eth0", "10.0.0.1", 16), entry("vy0", "10.1.0.2")},
         "10.0.0.1"},
        {"equal scores keep the first", {entry("vy0", "10.0.0.7"), entry("vy1", "10.0.0.8")}, "10.0.0.7"},
        {"a negative best still wins over nothing", {entry("bridge0", "192.168.64.1")}, "192.168.64.1"},
        {"names are case-sensitive", {entry("ETH0", "10.0.0.9"), entry("wl0", "10.0.0.10")}, "10.0.0.10"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(bestInterfaceAddress(c.table).toStdString(), c.expected) << c.what;
}

TEST(AdvertisedAddress, ProbeOfAnUnusableTargetIsEmpty)
{
    EXPECT_TRUE(probeOutboundAddress("not an address").isEmpty());
    EXPECT_TRUE(probeOutboundAddress("127.0.0.1").isEmpty());
}
