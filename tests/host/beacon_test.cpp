// The discovery beacon on a real UDP socket. It broadcasts, so these cases run only inside the private
// network namespace that blackbox/beacon_test.py makes (a veth pair carrying 10.99.0.2/24, host name
// "studio-pc.local"); run directly, they are skipped.
#include "tests/winshim/support/ScopedMachine.h"

#include "server/host/Beacon.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

using namespace Vymora;

namespace {

// QCoreApplication keeps references to argc and argv, so these are static and outlive it. The
// object is built on the first call and then shared by the tests of this process.
QCoreApplication &application()
{
    static int argc = 1;
    static char name[] = "beacon_test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Keeps the event loop turning while time passes; a plain sleep would hold back the timers and
// socket notifications of this thread.
void spinFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

const QHostAddress subnetBroadcast(QStringLiteral("10.99.0.255"));

// Listens on the beacon's port beside it and keeps the beacon datagrams with their arrival times.
class Listener {
public:
    // ShareAddress lets the beacon bind the same port while this socket holds it. A constructor
    // cannot report failure, so tests check bound before they go on.
    Listener() { bound = socket.bind(QHostAddress::AnyIPv4, Beacon::udpPort, QUdpSocket::ShareAddress); }

    void collect(int ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            // Short event slices of at most 5 ms keep the recorded times close to the real
            // arrivals, because a datagram is stamped when it is read from the socket.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            while (socket.hasPendingDatagrams()) {
                const QByteArray data = socket.receiveDatagram().data();
                // The prefix test drops scan requests, including this listener's own if the
                // broadcast comes back to it: they begin with a space.
                if (data.startsWith("VYMORA:"))
                    arrivals.push_back({clock.elapsed(), data});
            }
        }
    }

    // Datagrams arriving within 50 ms of each other belong to one broadcast.
    int bursts() const
    {
        int count = 0;
        // Starting far in the past makes the first arrival count as a burst. Arrivals at 0, 3 and
        // 5000 ms give 2.
        qint64 last = -1000;
        for (const auto &a : arrivals) {
            if (a.first - last > 50)
                ++count;
            // Moves on with each datagram, so the 50 ms are measured from the previous one and not
            // from the start of the burst.
            last = a.first;
        }
        return count;
    }

    // The space and newline around the word check that the beacon accepts a scan request with
    // surrounding whitespace.
    void scan(int times = 1)
    {
        for (int i = 0; i < times; ++i)
            socket.writeDatagram(QByteArrayLiteral(" VYMORA_SCAN\n"), subnetBroadcast, Beacon::udpPort);
    }

    QUdpSocket socket;
    bool bound = false;
    // Started once at construction, so arrivals from separate collect calls share one time base
    // and can be subtracted.
    QElapsedTimer clock = [] { QElapsedTimer t; t.start(); return t; }();
    std::vector<std::pair<qint64, QByteArray>> arrivals;
};

class BeaconTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so no beacon is started outside the
        // namespace.
        if (qEnvironmentVariable("VYMORA_PRIVATE_NETNS") != QLatin1String("1"))
            GTEST_SKIP() << "broadcasts: runs only inside the private network namespace of blackbox/beacon_test.py";
        application();
    }
};

// The product name holds a colon, which is also the field separator of the datagram; the beacon is
// expected to send a space in its place.
const char biosMachine[] = R"({"registry": {"HKLM\\HARDWARE\\DESCRIPTION\\System\\BIOS": {
    "SystemProductName": "Studio:Desk One", "SystemManufacturer": "Halvorne Ltd."}}})";

} // namespace

TEST_F(BeaconTest, SendsItsDatagramAtStartAndEveryPeriod)
{
    // Set up before the Beacon is built, so that the device kind comes from these BIOS values.
    ScopedMachine machine(biosMachine);
    Listener listener;
    ASSERT_TRUE(listener.bound);
    Beacon beacon(5901);
    EXPECT_EQ(beacon.hostname(), QStringLiteral("studio pc"));
    EXPECT_EQ(beacon.kind(), QStringLiteral("Studio Desk One"));
    EXPECT_EQ(beacon.ip(), QStringLiteral("10.99.0.2"));
    testing::internal::CaptureStdout();
    beacon.start();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[beacon] started on port 5899\n");
    // One period plus a second leaves room for the broadcast at start and one periodic broadcast,
    // hence the two bursts below.
    listener.collect(Beacon::periodMs + 1000);
    ASSERT_FALSE(listener.arrivals.empty());
    EXPECT_EQ(listener.arrivals.front().second, QByteArrayLiteral("VYMORA:1:studio pc:10.99.0.2:5901:Studio Desk One"));
    ASSERT_EQ(listener.bursts(), 2);
    const qint64 gap = listener.arrivals.back().first - listener.arrivals.front().first;
    // The wide limits, half to twice the period, absorb scheduling delays.
    EXPECT_GT(gap, Beacon::periodMs / 2);
    EXPECT_LT(gap, Beacon::periodMs * 2);
    beacon.stop();
}

TEST_F(BeaconTest, AnswersAScanAtOnceAndAFloodAtTheCappedRate)
{
    Listener listener;
    ASSERT_TRUE(listener.bound);
    Beacon beacon(5901);
    beacon.start();
    // Takes in the broadcast sent at start, which is then cleared so that it does not count as a
    // scan answer.
    listener.collect(300);
    listener.arrivals.clear();

    listener.scan();
    listener.collect(150);
    EXPECT_EQ(listener.bursts(), 1);
    // One broadcast may consist of several datagrams, so the limits below are multiples of this
    // count. If it is 2, the 40 scans may yield 4 to 6 datagrams.
    const size_t perBroadcast = listener.arrivals.size();

    spinFor(300);
    listener.arrivals.clear();
    listener.scan(40);
    listener.collect(700);
    // One answer at once, one deferred to the end of the window; the rest add nothing. A periodic
    // broadcast may fall into the same time.
    EXPECT_GE(listener.arrivals.size(), 2 * perBroadcast);
    EXPECT_LE(listener.arrivals.size(), 3 * perBroadcast);
}

TEST_F(BeaconTest, ATakenPortLeavesItUnsupported)
{
    QUdpSocket holder;
    // DontShareAddress claims the port exclusively, which makes the beacon's own bind fail.
    ASSERT_TRUE(holder.bind(QHostAddress::AnyIPv4, Beacon::udpPort, QUdpSocket::DontShareAddress));
    Beacon beacon(5901);
    std::vector<bool> supported;
    QObject::connect(&beacon, &Beacon::supportedChanged, [&](bool on) { supported.push_back(on); });
    testing::internal::CaptureStderr();
    beacon.start();
    const std::string err = testing::internal::GetCapturedStderr();
    // rfind with position 0 tests for a prefix; the text after it is the system's reason and is
    // left open.
    EXPECT_EQ(err.rfind("[beacon] failed to bind UDP port 5899: ", 0), 0u) << err;
    EXPECT_FALSE(beacon.supported());
    EXPECT_FALSE(beacon.isRunning());
    EXPECT_EQ(supported, std::vector<bool>{false});

    // The same Beacon must be able to start again once the port is free, and must report the
    // change from false to true.
    holder.close();
    beacon.start();
    EXPECT_TRUE(beacon.supported());
    EXPECT_TRUE(beacon.isRunning());
    EXPECT_EQ(supported, (std::vector<bool>{false, true}));
}
