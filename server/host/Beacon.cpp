/*
 * Announces the server over UDP and answers scan requests on the same socket. start() binds the
 * socket and arms the periodic timer; from then on timer ticks and scan answers both end in
 * broadcast(), which re-reads the address before it sends. running_ guards start() and stop()
 * against repeats, and the single-shot scanTimer_ holds at most one postponed answer.
 */
#include "server/host/Beacon.h"

#include "server/core/session/AdvertisedAddress.h"
#include "server/host/DeviceKind.h"
#include "server/host/HostOutput.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>

namespace Vymora {

Beacon::Beacon(quint16 port, QObject *parent)
    : QObject(parent),
      socket_(new QUdpSocket(this)),
      timer_(new QTimer(this)),
      scanTimer_(new QTimer(this)),
      port_(port),
      hostname_(localHostLabel()),
      kind_(cachedDeviceKind()),
      ip_(advertisedAddress())
{
    scanTimer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &Beacon::onBeacon);
    connect(scanTimer_, &QTimer::timeout, this, &Beacon::answerScan);
    connect(socket_, &QUdpSocket::readyRead, this, &Beacon::onReadyRead);
}

Beacon::~Beacon()
{
    stop();
}

void Beacon::start()
{
    if (running_)
        return;
    // A failed bind leaves running_ false, so a later start() tries again, and a success then
    // turns supported_ back on.
    if (!socket_->bind(QHostAddress::Any, udpPort, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
        printErrorLine(QStringLiteral("[beacon] failed to bind UDP port %1: %2").arg(udpPort).arg(socket_->errorString()));
        supported_ = false;
        emit supportedChanged(false);
        return;
    }
    running_ = true;
    if (!supported_) {
        supported_ = true;
        emit supportedChanged(true);
    }
    timer_->start(periodMs);
    broadcast();
    printLine(QStringLiteral("[beacon] started on port %1").arg(udpPort));
}

void Beacon::stop()
{
    if (!running_)
        return;
    running_ = false;
    timer_->stop();
    scanTimer_->stop();
    socket_->close();
    printLine(QStringLiteral("[beacon] stopped"));
}

void Beacon::broadcast()
{
    const QString address = advertisedAddress();
    if (address != ip_) {
        ip_ = address;
        emit ipChanged(ip_);
    }
    // With no address there is nothing to announce, though ipChanged has already told listeners of
    // the loss.
    if (ip_.isEmpty())
        return;
    // The multi-argument arg() fills all markers in one pass, so a "%1" inside the host name stays
    // as it is.
    const QByteArray datagram =
        QStringLiteral("VYMORA:1:%1:%2:%3:%4").arg(hostname_, ip_, QString::number(port_), kind_).toUtf8();
    for (const QNetworkInterface &iface : QNetworkInterface::allInterfaces()) {
        const auto flags = iface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::CanBroadcast) ||
            flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry &entry : iface.addressEntries()) {
            const QHostAddress target = entry.broadcast();
            if (!target.isNull() && target.protocol() == QAbstractSocket::IPv4Protocol)
                socket_->writeDatagram(datagram, target, udpPort);
        }
    }
    socket_->writeDatagram(datagram, QHostAddress(QHostAddress::Broadcast), udpPort);
}

void Beacon::onBeacon()
{
    broadcast();
}

void Beacon::onReadyRead()
{
    while (socket_->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket_->receiveDatagram(socket_->pendingDatagramSize());
        if (QString::fromUtf8(datagram.data()).trimmed() != QLatin1String("VYMORA_SCAN"))
            continue;
        // An answer is already due and will serve this scan too.
        if (scanTimer_->isActive())
            continue;
        // Before the first answer a full window counts as elapsed, so that scan is answered at
        // once. A scan 100 ms after an answer waits the remaining 150 ms.
        const qint64 sinceLast = lastScanAnswer_.isValid() ? lastScanAnswer_.elapsed() : scanWindowMs;
        if (sinceLast >= scanWindowMs)
            answerScan();
        else
            scanTimer_->start(int(scanWindowMs - sinceLast));
    }
}

void Beacon::answerScan()
{
    if (!running_)
        return;
    // Only scan answers restart this clock; the periodic broadcasts do not delay a scan.
    lastScanAnswer_.start();
    broadcast();
}

} // namespace Vymora
