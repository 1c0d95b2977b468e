#pragma once
#include "common/DebugReport.h"
#include "server/base/DisplayIntent.h"
#include "server/base/LineAllowance.h"
#include "server/base/SteadyClock.h"
#include "server/host/TrayBacklog.h"
#include "server/usb/UsbStatus.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

class QLocalSocket;
class QTimer;

namespace Vymora {

class Beacon;
class ITrayServer;

// The server's side of the line protocol with the tray over the local socket: the line writer, the
// command reader, and the lines of the server's events.
class TrayIpc : public QObject {
    Q_OBJECT

public:
    // Lines longer than this are dropped whole (with a "[host]" line) rather than buffered.
    static constexpr int maxLineBytes = 64 * 1024;
    // A tray is judged by whether it reads, and only on the server's own lines: once more than
    // maxUnreadBytes of them wait and it has taken nothing for maxStallMs, its connection is dropped.
    // The lines a client drives (its settings, its debug reports, the client count its connections
    // change) never count towards that: one that finds more than maxUnreadBytes of clients' lines
    // still waiting is dropped with a "[host]" line, so that they wait within maxUnreadBytes and one
    // line; a count line that finds another still waiting replaces the one held back, if any. Server
    // lines beyond maxServerBytes are not buffered.
    static constexpr qint64 maxUnreadBytes = 4 * 1024 * 1024;
    static constexpr qint64 maxServerBytes = maxUnreadBytes + maxLineBytes;
    static constexpr int maxStallMs = 10000;
    // Display sizes outside 1..maxDisplaySide never reach the display manager.
    static constexpr int maxDisplaySide = 16384;

    struct Context {
        ITrayServer *server = nullptr;
        Beacon *beacon = nullptr;
        quint16 port = 0;
        // The shutdown routine; the real one never returns.
        std::function<void()> shutdown;
        // "SETUP_NETWORK" starts the beacon through startBeacon (which also makes it the process's
        // active beacon) only when the own client protocol is on and beaconActive says none is yet.
        std::function<void(Beacon *)> startBeacon;
        std::function<bool()> beaconActive;
        bool ownProtocol = false;
        bool usb = false;
        // The USB listener's status for "USB_QUERY"; empty without a listener, which reports zeros.
        std::function<UsbStatus()> usbStatus;
        // Where the unread rule reads the time.
        SteadyClockNs clock = steadyNowNs;
    };

    // socket may be null (no tray): lines are then dropped with a "[host]" line.
    explicit TrayIpc(QLocalSocket *socket, QObject *parent = nullptr);

    void setContext(Context context);
    // Connects the socket's readyRead to the command reader.
    void listen();

    // A line of the server's own.
    void send(const QString &line);

    // Event lines.
    void sendStarted();
    // Why a start failed: "CAP_NEEDED" when the screen could not be captured, else the port conflict
    // the tray offers to resolve.
    void sendStartFailure();
    void sendDisplayState();
    void sendClientConnected();
    void sendClientDisconnected();
    void sendClientBacklight(int level);
    void sendClientWarmth(int level);
    void sendClientOrientation(bool portrait);
    void sendClientDebugBeam(const QString &text);
    void sendBeaconIp(const QString &ip);
    void sendBeaconSupported(bool supported);
    // The listener's current status (zeros without one), and a status the listener reported.
    void sendUsbState();
    void sendUsbStatus(const Vymora::UsbStatus &status);

    QString startedLine() const;
    QString displayStateLine() const;

    static QString base64OrDash(const QByteArray &bytes);
    static QString usbStateLine(const UsbStatus &status);
    // "DISPLAY ..." split into an intent; false for fewer than six parts.
    static bool parseDisplayCommand(const QString &line, DisplayIntent &intent);

    // Drops the tray's connection when more than maxUnreadBytes of the server's own lines wait and it
    // has taken nothing for maxStallMs; with fewer, says once that it has stalled. Runs every quarter
    // second while anything waits.
    void dropIfNotReading();

public slots:
    void onReadyRead();

private:
    // False once "STOP" has been handled: nothing after it is read.
    bool handleLine(const QString &line);
    void handleDisplay(const QString &line);
    void handleCaptureDisplay(const QString &line);
    void handleCaptureResize(const QString &line);
    void handleSetupNetwork();
    void handleSetupDirect();
    void takeAvailableBytes();
    // Whether a complete CAPTURE_DISPLAY line waits among the lines not handled yet.
    bool laterCaptureDisplayQueued() const;
    void write(const QString &line, TrayBacklog::Origin origin);
    // A client count line, held while an earlier one waits for the tray.
    void sendCount(const QString &line);
    // The held count line, once no other count line waits for the tray.
    void sendHeldCount();
    void dropClientLine(const QString &line);
    // Takes note of what the tray has taken since the last look.
    void settle();
    void watchUnread();
    void logSendLine(const QString &what, const QString &line);

    QLocalSocket *socket_;
    Context context_;
    // While lines wait, looks every quarter second for a stall.
    QTimer *stallCheck_;
    // When the tray last took bytes, or the oldest line it has not read was written.
    int64_t takenNs_ = 0;
    TrayBacklog backlog_;
    // The newest client count line, not yet written: an earlier one still waits for the tray.
    QString heldCount_;
    // The current stall has been told.
    bool stallTold_ = false;
    QByteArray pending_;
    bool discarding_ = false;
    bool reading_ = false;
    bool stopped_ = false;
    LineAllowance clientLines_{"client IPC lines"};
    LineAllowance droppedLines_{"dropped client lines"};
};

} // namespace Vymora
