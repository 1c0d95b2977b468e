#pragma once
#include "server/base/DisplayIntent.h"
#include "server/base/DisplayState.h"
#include "server/base/Image.h"
#include "server/core/capture/CaptureContext.h"
#include "server/core/session/ClipboardWriter.h"
#include "server/core/session/DisplayControl.h"
#include "server/platform/SysClip.h"

#include <QByteArray>
#include <QMetaMethod>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Vymora {

class ILinkListener;
class RfbProtocol;
class Session;

// The top object of the streaming core, on the main thread: the capture hub and its source, the
// listeners, one Session thread per client, the clipboard backend, the display manager and the
// periodic polls.
class Server : public QObject {
    Q_OBJECT
public:
    explicit Server(int32_t port, QObject *parent = nullptr);
    ~Server() override;

    void addListener(ILinkListener *listener);
    bool start();
    void stop();
    void restartCaptureForDisplaySwitch();
    void setCaptureResize(unsigned width, unsigned height);

    // Broadcasts: each posts a task to every session, run on that session's thread between frames.
    void forEachSession(const std::function<void(RfbProtocol *)> &fn);
    void sendResolution(int32_t width, int32_t height);
    void sendBacklight(uint8_t level);
    void sendWarmth(uint8_t level);
    void sendClip(const QString &text);
    void broadcastPointerPos(int32_t x, int32_t y);
    void broadcastCursor(uint64_t serial, bool geometryChanged);

    // Starts a clipboard backend and relays its texts to the clients; Server::start attaches the
    // platform's. Without one, or when it does not start, the server runs without a clipboard.
    void attachClipboard(std::unique_ptr<SysClip> backend);

    // A client's text for the PC clipboard, from its session's thread; the protocol also tells
    // clientCopied to whoever listens.
    void copyClientText(ClientText text);
    // Whether anything listens to clientCopied, which then costs a conversion of each text.
    bool copiesWatched() const { return isSignalConnected(QMetaMethod::fromSignal(&Server::clientCopied)); }

    // Maps a position in the captured frame (source width x height) into the frame the client
    // receives, the way the capture fits frames to the resize target.
    static void mapPointerToClient(int32_t &x, int32_t &y, int32_t sourceWidth, int32_t sourceHeight);

    int sessionCount() const { return int(sessions.size()); }
    int32_t tcpPort() const { return port; }
    // True from a successful start until stop; a failed start leaves nothing running.
    bool isStarted() const { return started; }
    // True when the last start failed because no capture would start (not a listener).
    bool captureStartFailed() const { return captureFailed; }

    // Display requests from the tray: applied, stored or kept for after the apply in flight.
    bool applyDisplayIntent(const DisplayIntent &intent) { return displayControl.applyDisplayIntent(intent); }
    void refuseDisplayIntent(const DisplayIntent &intent, const QString &reason)
    {
        displayControl.refuseDisplayIntent(intent, reason);
    }
    const DisplayState &displayState() const { return displayControl.state(); }
    const DisplayIntent &displayIntent() const { return displayControl.intent(); }
    // After a client changed its format or encodings the next cursor poll rebuilds the crosshair and
    // hands the current shape and pointer position to every cursor client again: a session that has
    // just started to accept a cursor encoding has neither yet, and the others build nothing for a
    // shape they already hold.
    void invalidateCrosshair()
    {
        crosshairScale.store(-1.0);
        cursorWanted.store(true);
        pointerWanted.store(true);
    }

signals:
    void connected();
    void disconnected();
    void clientCopied(QString text);
    void clientBacklightReceived(int level);
    void clientWarmthReceived(int level);
    void clientOrientationReceived(bool isPortrait);
    void clientDebugBeamReceived(QString content);
    void displayStateChanged();

private slots:
    void onConnection();
    void onSessionFinished();
    void onUpdate();
    void onUpdateCursor();
    void onCheckRestart();
    void whenPanelRate(int hz);

private:
    void startClipboard();
    void buildCrosshair(double scale);
    bool cursorClientPresent();
    bool cursorPollHasWork();
    void resumeCursorPoll();
    // Reads the capture geometry under the source lock; false without a source.
    bool pollGeometry(bool &changed);
    void updateCrosshair(bool geometryChanged);
    void updateCapturedCursor(bool geometryChanged);
    void broadcastPointerIfMoved(int32_t x, int32_t y, int32_t sourceWidth, int32_t sourceHeight);
    void endSession(Session *session);
    void undoStart();

    std::vector<ILinkListener *> listeners;
    int32_t port;
    CaptureContext capture;
    std::unique_ptr<SysClip> clipboard;
    // Writes the clients' texts to clipboard; made with it and ended before it.
    std::unique_ptr<ClipboardWriter> clipboardWriter;
    std::vector<Session *> sessions;
    QTimer *updateTimer;
    QTimer *cursorTimer;
    QTimer *restartTimer;
    int32_t updateIntervalMs = 16;
    Image cursorImage;
    std::vector<uint8_t> cursorMask;
    int32_t cursorHotX = 0;
    int32_t cursorHotY = 0;
    bool cursorSent = false;
    bool cursorClientSeen = false;
    bool pointerSent = false;
    int32_t lastPointerX = 0;
    int32_t lastPointerY = 0;
    std::atomic<double> crosshairScale{-1.0};
    // Set from session threads by invalidateCrosshair, taken by the captured cursor's poll.
    std::atomic<bool> cursorWanted{false};
    std::atomic<bool> pointerWanted{false};
    DisplayControl displayControl;
    bool started = false;
    bool captureFailed = false;
};

} // namespace Vymora
