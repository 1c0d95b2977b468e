#include "server/host/TrayIpc.h"

#include "common/DebugReport.h"
#include "common/DisplayStateLine.h"
#include "common/windows/VirtualDisplaySupport.h"
#include "server/base/CaptureTarget.h"
#include "server/base/DisplayState.h"
#include "server/base/FrameLimits.h"
#include "server/host/Banner.h"
#include "server/host/Beacon.h"
#include "server/host/HostOutput.h"
#include "server/host/ITrayServer.h"
#include "server/usb/UsbFault.h"

#include <QLocalSocket>
#include <QTimer>

#include <utility>

namespace Vymora {

namespace {

const QLatin1String debugBeamPrefix(kDebugReportLineWord);

int levelAfter(const QString &line, int prefixLength)
{
    return qBound(0, line.mid(prefixLength).toInt(), 100);
}

int flag(bool on)
{
    return on ? 1 : 0;
}

QString decodeOrigin(const QString &field)
{
    QByteArray text = field.toLatin1();
    while (text.size() % 4 != 0)
        text += '=';
    return QString::fromUtf8(QByteArray::fromBase64(text, QByteArray::Base64UrlEncoding));
}

bool sizeInRange(int side)
{
    return side >= 1 && side <= TrayIpc::maxDisplaySide;
}

} // namespace

TrayIpc::TrayIpc(QLocalSocket *socket, QObject *parent)
    : QObject(parent), socket_(socket), stallCheck_(new QTimer(this))
{
    stallCheck_->setInterval(250);
    connect(stallCheck_, &QTimer::timeout, this, &TrayIpc::dropIfNotReading);
    if (socket_)
        connect(socket_, &QLocalSocket::bytesWritten, this, &TrayIpc::settle);
}

void TrayIpc::setContext(Context context)
{
    context_ = std::move(context);
}

void TrayIpc::listen()
{
    if (socket_)
        connect(socket_, &QLocalSocket::readyRead, this, &TrayIpc::onReadyRead);
}

void TrayIpc::send(const QString &line)
{
    write(line, TrayBacklog::Origin::Server);
}

void TrayIpc::write(const QString &line, TrayBacklog::Origin origin)
{
    const bool quiet = line.startsWith(debugBeamPrefix);
    if (!socket_ || socket_->state() != QLocalSocket::ConnectedState) {
        if (!quiet)
            logSendLine(QStringLiteral("[host] IPC not connected, dropping: "), line);
        return;
    }
    settle();
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    if (origin == TrayBacklog::Origin::Client && backlog_.unread(origin) > maxUnreadBytes) {
        dropClientLine(line);
        return;
    }
    if (origin == TrayBacklog::Origin::Server && backlog_.unread(origin) + bytes.size() > maxServerBytes)
        return;
    if (!quiet)
        logSendLine(QStringLiteral("[host] IPC send: "), line);
    if (socket_->bytesToWrite() == 0)
        takenNs_ = context_.clock();
    socket_->write(bytes);
    backlog_.wrote(bytes.size(), origin);
    socket_->flush();
    settle();
    watchUnread();
}

// One line for each line dropped, within the allowance of a source a peer drives: a client that
// keeps sending settings to a tray that does not read cannot flood the log either.
void TrayIpc::dropClientLine(const QString &line)
{
    const qint64 unread = backlog_.unread(TrayBacklog::Origin::Client);
    const QString what = line.startsWith(debugBeamPrefix)
                             ? QString::fromLatin1(kDebugReportDroppedWords)
                             : QStringLiteral("client line dropped: ") + line;
    std::string text = QStringLiteral("[host] tray has left %1 bytes unread, %2").arg(QString::number(unread), what).toStdString();
    if (droppedLines_.admit(text))
        printErrorLine(QString::fromStdString(text));
}

// A client drives the lines about it (its settings come two bytes a message): they have the allowance
// of the lines about client settings. The server's own lines always show.
void TrayIpc::logSendLine(const QString &what, const QString &line)
{
    if (!line.startsWith(QLatin1String("CLIENT_"))) {
        printLine(what + line);
        return;
    }
    std::string text = (what + line).toStdString();
    if (clientLines_.admit(text))
        printLine(QString::fromStdString(text));
}

// Progress is read off the socket's buffer itself rather than counted from bytesWritten alone, so
// that whatever the tray takes is seen at the next look.
void TrayIpc::settle()
{
    if (!socket_ || !backlog_.settle(socket_->bytesToWrite()))
        return;
    takenNs_ = context_.clock();
    sendHeldCount();
}

void TrayIpc::watchUnread()
{
    if (socket_->bytesToWrite() > 0 && !stallCheck_->isActive())
        stallCheck_->start();
}

// A tray that stops reading would leave the server's state lines unread for good. Past the limit
// and the stall its connection is dropped, from the event loop: the disconnection then stops the
// server as a tray that went away does. Clients' lines are left out of the count, so that no client
// decides whether the server keeps its tray; a stall with fewer of the server's own lines waiting is
// told once. What the server sees is its connection, not the tray: a tray that reads a byte now and
// then takes bytes the connection holds without making room in it, so the line says no more than
// that the connection has taken nothing.
void TrayIpc::dropIfNotReading()
{
    settle();
    if (!socket_ || socket_->bytesToWrite() == 0) {
        stallCheck_->stop();
        stallTold_ = false;
        return;
    }
    if (context_.clock() - takenNs_ < int64_t(maxStallMs) * 1000000) {
        stallTold_ = false;
        return;
    }
    const qint64 unread = backlog_.unread(TrayBacklog::Origin::Server);
    if (unread <= maxUnreadBytes) {
        if (!stallTold_)
            printErrorLine(QStringLiteral("[host] tray is behind: its connection has taken none of the %1 bytes "
                                          "waiting for it for %2 s")
                               .arg(socket_->bytesToWrite())
                               .arg(maxStallMs / 1000));
        stallTold_ = true;
        return;
    }
    stallCheck_->stop();
    printErrorLine(QStringLiteral("[host] tray has left %1 bytes unread, dropping its connection").arg(unread));
    QMetaObject::invokeMethod(socket_, &QLocalSocket::abort, Qt::QueuedConnection);
}

QString TrayIpc::base64OrDash(const QByteArray &bytes)
{
    return bytes.isEmpty() ? QStringLiteral("-") : QString::fromLatin1(bytes.toBase64());
}

bool TrayIpc::parseDisplayCommand(const QString &line, DisplayIntent &intent)
{
    const QStringList parts = line.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    if (parts.size() < 6)
        return false;
    intent = DisplayIntent();
    intent.enabled = parts[1].toInt() != 0;
    intent.width = parts[2].toInt();
    intent.height = parts[3].toInt();
    intent.hidpi = parts[4].toInt() != 0;
    intent.mirror = parts[5].toInt() != 0;
    intent.scalePercent = parts.size() > 6 ? parts[6].toInt() : 150;
    intent.id = parts.size() > 7 ? parts[7].toULongLong() : 0;
    intent.origin = parts.size() > 8 ? decodeOrigin(parts[8]).toStdString() : std::string();
    return true;
}

QString TrayIpc::startedLine() const
{
    const Beacon *beacon = context_.beacon;
    const QString ip = beacon && !beacon->ip().isEmpty() ? beacon->ip() : QStringLiteral("127.0.0.1");
    // One substitution pass, so that a "%" in the host label or the kind is taken literally.
    return QStringLiteral("STARTED\t%1\t%2\t%3\t%4\t%5")
        .arg(ip, QString::number(context_.port), beacon ? beacon->hostname() : QString(),
             QString::number(flag(beacon && beacon->supported())), beacon ? beacon->kind() : QString());
}

QString TrayIpc::displayStateLine() const
{
    const DisplayState s = context_.server ? context_.server->displayState() : DisplayState();
    const DisplayIntent i = context_.server ? context_.server->displayIntent() : DisplayIntent();
    const bool mirrorHeld = s.enabled && i.enabled && i.mirror && !s.mirror;
    return formatDisplayStateLine({s.enabled, s.width, s.height, s.hidpi, s.mirror, s.virtualTargetId,
                                   virtualDisplaySupport(), s.scale, s.standin, mirrorHeld, s.requestID, s.settled,
                                   s.primaryTargetId});
}

void TrayIpc::sendStarted()
{
    send(startedLine());
}

void TrayIpc::sendStartFailure()
{
    if (context_.server && context_.server->captureStartFailed())
        send(QStringLiteral("CAP_NEEDED"));
    else
        send(QStringLiteral("PORT_CONFLICT %1").arg(context_.port));
}

void TrayIpc::sendDisplayState()
{
    send(displayStateLine());
}

void TrayIpc::sendClientConnected()
{
    sendCount(QStringLiteral("CLIENT_CONNECTED %1").arg(context_.server ? context_.server->sessionCount() : 0));
}

void TrayIpc::sendClientDisconnected()
{
    sendCount(QStringLiteral("CLIENT_DISCONNECTED %1").arg(context_.server ? context_.server->sessionCount() : 0));
}

// Each count line carries the whole count: while one still waits for the tray, a newer one waits
// beside it and replaces whatever count line came in between. However fast clients connect and leave,
// the tray has at most two of them to take, and the last it takes is the count as it stands.
void TrayIpc::sendCount(const QString &line)
{
    settle();
    if (socket_ && socket_->state() == QLocalSocket::ConnectedState && backlog_.unread(TrayBacklog::Origin::Count) > 0) {
        heldCount_ = line;
        return;
    }
    write(line, TrayBacklog::Origin::Count);
}

void TrayIpc::sendHeldCount()
{
    if (heldCount_.isEmpty() || backlog_.unread(TrayBacklog::Origin::Count) > 0)
        return;
    const QString line = std::exchange(heldCount_, QString());
    write(line, TrayBacklog::Origin::Count);
}

void TrayIpc::sendClientBacklight(int level)
{
    write(QStringLiteral("CLIENT_BACKLIGHT %1").arg(level), TrayBacklog::Origin::Client);
}

void TrayIpc::sendClientWarmth(int level)
{
    write(QStringLiteral("CLIENT_WARMTH %1").arg(level), TrayBacklog::Origin::Client);
}

void TrayIpc::sendClientOrientation(bool portrait)
{
    write(QStringLiteral("CLIENT_ORIENTATION %1").arg(flag(portrait)), TrayBacklog::Origin::Client);
}

void TrayIpc::sendClientDebugBeam(const QString &text)
{
    write(debugBeamPrefix + QString::fromLatin1(text.toUtf8().toBase64()), TrayBacklog::Origin::Client);
}

void TrayIpc::sendBeaconIp(const QString &ip)
{
    send(QStringLiteral("BEACON_IP ") + ip);
}

void TrayIpc::sendBeaconSupported(bool supported)
{
    send(QStringLiteral("BEACON_SUPPORTED %1").arg(flag(supported)));
}

void TrayIpc::sendUsbState()
{
    sendUsbStatus(context_.usbStatus ? context_.usbStatus() : UsbStatus());
}

void TrayIpc::sendUsbStatus(const UsbStatus &status)
{
    send(usbStateLine(status));
}

// The last field is the fault's user message rather than the status's detail: the tray shows it as
// it stands, and the detail (device paths, libusb error names) is for the log.
QString TrayIpc::usbStateLine(const UsbStatus &status)
{
    const QByteArray device = QByteArray::fromStdString(status.device);
    const QByteArray message = QByteArray::fromStdString(usbFaultMessage(status.fault));
    return QStringLiteral("USB_STATE %1 %2 %3 %4 %5 %6 %7")
        .arg(QString::number(status.stage), QString::number(status.fault),
             QString::number(flag(usbFaultRemediable(status.fault))), QString::number(status.vendorId),
             QString::number(status.productId), base64OrDash(device), base64OrDash(message));
}

void TrayIpc::takeAvailableBytes()
{
    if (!socket_)
        return;
    QByteArray chunk = socket_->readAll();
    if (discarding_) {
        const int end = chunk.indexOf('\n');
        if (end < 0)
            return;
        chunk.remove(0, end + 1);
        discarding_ = false;
    }
    pending_ += chunk;
    if (pending_.size() > maxLineBytes && pending_.indexOf('\n') < 0) {
        printLine(QStringLiteral("[host] IPC line longer than %1 bytes dropped").arg(maxLineBytes));
        pending_.clear();
        discarding_ = true;
    }
}

void TrayIpc::onReadyRead()
{
    // A command that waits (a display apply) may let the event loop run; lines that arrive meanwhile
    // are left to the reading already under way, which takes them one after another.
    if (reading_ || stopped_)
        return;
    reading_ = true;
    for (;;) {
        takeAvailableBytes();
        const int end = pending_.indexOf('\n');
        if (end < 0)
            break;
        const QByteArray raw = pending_.left(end);
        pending_.remove(0, end + 1);
        if (raw.size() > maxLineBytes) {
            printLine(QStringLiteral("[host] IPC line longer than %1 bytes dropped").arg(maxLineBytes));
            continue;
        }
        if (!handleLine(QString::fromUtf8(raw.trimmed()))) {
            stopped_ = true;
            break;
        }
    }
    reading_ = false;
}

bool TrayIpc::handleLine(const QString &line)
{
    ITrayServer *server = context_.server;
    if (line == QLatin1String("STOP")) {
        if (context_.shutdown)
            context_.shutdown();
        return false;
    }
    if (line.startsWith(QLatin1String("DISPLAY ")))
        handleDisplay(line);
    else if (line == QLatin1String("DISPLAY_QUERY"))
        sendDisplayState();
    else if (line == QLatin1String("USB_QUERY"))
        sendUsbState();
    else if (line.startsWith(QLatin1String("BACKLIGHT ")) && server)
        server->sendBacklight(levelAfter(line, 10));
    else if (line.startsWith(QLatin1String("WARMTH ")) && server)
        server->sendWarmth(levelAfter(line, 7));
    else if (line == QLatin1String("CAPTURE_DISPLAY") || line.startsWith(QLatin1String("CAPTURE_DISPLAY ")))
        handleCaptureDisplay(line);
    else if (line.startsWith(QLatin1String("CAPTURE_RESIZE ")))
        handleCaptureResize(line);
    else if (line == QLatin1String("SETUP_CAP") || line == QLatin1String("SETUP_RETRY_CAP"))
        send(QStringLiteral("CAP_GRANTED"));
    else if (line == QLatin1String("SETUP_NETWORK"))
        handleSetupNetwork();
    else if (line == QLatin1String("SETUP_DIRECT"))
        handleSetupDirect();
    return true;
}

void TrayIpc::handleDisplay(const QString &line)
{
    DisplayIntent intent;
    if (!context_.server || !parseDisplayCommand(line, intent))
        return;
    if (intent.enabled && (!sizeInRange(intent.width) || !sizeInRange(intent.height))) {
        context_.server->refuseDisplayIntent(
            intent, QStringLiteral("mode %1x%2 out of range").arg(intent.width).arg(intent.height));
        return;
    }
    context_.server->applyDisplayIntent(intent);
}

void TrayIpc::handleCaptureDisplay(const QString &line)
{
    const QString text = line.mid(15).trimmed();
    CaptureTarget target;
    bool isNumber = false;
    const uint index = text.toUInt(&isNumber);
    if (!text.isEmpty() && !(isNumber && index == 0)) {
        target.primary = false;
        if (isNumber)
            target.index = index;
        else
            target.deviceName = text.toStdU16String();
    }
    // Each switch holds the main thread for over half a second: of requests that queued up meanwhile
    // only the last is carried out, as it decides where capture ends up anyway.
    takeAvailableBytes();
    if (laterCaptureDisplayQueued()) {
        printLine(QStringLiteral("[host] manual capture switch to ") + QString::fromStdString(target.describe()) +
                  QStringLiteral(" skipped: a later one is queued"));
        return;
    }
    printLine(QStringLiteral("[host] manual capture switch to ") + QString::fromStdString(target.describe()));
    setCurrentCaptureTarget(target);
    if (context_.server)
        context_.server->restartCaptureForDisplaySwitch();
}

bool TrayIpc::laterCaptureDisplayQueued() const
{
    const QList<QByteArray> lines = pending_.split('\n');
    // The last piece has no line end yet: it is not a request until it is complete.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line == "CAPTURE_DISPLAY" || line.startsWith("CAPTURE_DISPLAY "))
            return true;
    }
    return false;
}

void TrayIpc::handleCaptureResize(const QString &line)
{
    const QStringList parts = line.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    if (parts.size() < 3 || !context_.server)
        return;
    const int width = parts[1].toInt();
    const int height = parts[2].toInt();
    if (width <= 0 || height <= 0)
        return;
    if (!frameSizeFits(width, height)) {
        printLine(QStringLiteral("[host] capture resize %1x%2 refused (at most %3 pixels a side and 8192x8192 in area)")
                      .arg(width)
                      .arg(height)
                      .arg(maxFrameSide));
        return;
    }
    context_.server->setCaptureResize(unsigned(width), unsigned(height));
}

void TrayIpc::handleSetupNetwork()
{
    const bool active = context_.beaconActive && context_.beaconActive();
    if (context_.ownProtocol && !active && context_.beacon && context_.startBeacon)
        context_.startBeacon(context_.beacon);
    send(QStringLiteral("NETWORK_DONE"));
}

void TrayIpc::handleSetupDirect()
{
    ITrayServer *server = context_.server;
    if (!server)
        return;
    // The tray retries after a port conflict; a server that already runs only repeats its answer.
    if (server->isStarted()) {
        sendStarted();
        return;
    }
    printBanner(context_.usb);
    if (!server->start()) {
        printErrorLine(QStringLiteral("[host] failed to start server"));
        sendStartFailure();
        return;
    }
    sendStarted();
}

} // namespace Vymora
