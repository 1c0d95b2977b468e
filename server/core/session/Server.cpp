/*
 * Ties the capture source, the listeners, the clipboard and the sessions together. Three timers
 * follow the display size, the cursor and requests to restart the capture, while each accepted
 * link gets a session thread of its own. What the timers find is posted to the sessions' protocols
 * as tasks. The source sits in one shared context: the polls only try its lock and skip a round
 * when they get none. A start needs a listener and a capture that starts; a stop joins the
 * sessions before the source goes.
 */
#include "server/core/session/Server.h"

#include "common/windows/TimerResolutionHold.h"
#include "server/base/CaptureTarget.h"
#include "server/base/Crosshair.h"
#include "server/base/Log.h"
#include "server/base/ServerConfig.h"
#include "server/core/link/ILink.h"
#include "server/core/link/ILinkListener.h"
#include "server/core/session/AdvertisedAddress.h"
#include "server/core/session/RfbProtocol.h"
#include "server/core/session/Session.h"
#include "server/platform/CaptureFactory.h"
#include "server/platform/ClipboardFactory.h"
#include "server/platform/DisplayFactory.h"
#include "server/platform/SysCapture.h"

#include "winapi.h"

#include <QThread>

#include <algorithm>
#include <cmath>

namespace Vymora {

namespace {

// The rate until a client reports its panel rate: about 60 polls a second.
constexpr int kCursorIntervalMs = 16;
constexpr int kRestartIntervalMs = 2000;
constexpr int kRestartTries = 20;
// The pause comes between tries, so 20 tries sleep about 19 * 250 = 4750 ms, besides the time the
// starts take.
constexpr int kRestartPauseMs = 250;
constexpr int kDisplaySwitchPauseMs = 500;

// A new capture source that has started, or none.
std::unique_ptr<SysCapture> startedCapture()
{
    std::unique_ptr<SysCapture> source = createCapture();
    if (source && source->start())
        return source;
    // A source that was created but did not start is destroyed on the way out, so no caller holds
    // one that is not running.
    return nullptr;
}

} // namespace

// Connects the timers but starts none of them, so nothing is polled before start() has succeeded.
// The display control reaches back through two callbacks: one for the session count and one to
// restart the capture.
Server::Server(int32_t port, QObject *parent)
    : QObject(parent), port(port), updateTimer(new QTimer(this)), cursorTimer(new QTimer(this)),
      restartTimer(new QTimer(this)),
      displayControl({[this] { return sessionCount(); }, [this] { restartCaptureForDisplaySwitch(); }},
                     createDisplay)
{
    cursorImage.format = nativePixelFormat();
    connect(updateTimer, &QTimer::timeout, this, &Server::onUpdate);
    connect(cursorTimer, &QTimer::timeout, this, &Server::onUpdateCursor);
    connect(restartTimer, &QTimer::timeout, this, &Server::onCheckRestart);
    connect(&displayControl, &DisplayControl::displayStateChanged, this, &Server::displayStateChanged);
    connect(&displayControl, &DisplayControl::clientOrientationReceived, this, &Server::clientOrientationReceived);
}

Server::~Server()
{
    // The session threads have to be joined before the members they work with are destroyed.
    stop();
}

void Server::addListener(ILinkListener *listener)
{
    if (!listener)
        return;
    // As the parent, the server deletes the listener with itself.
    listener->setParent(this);
    connect(listener, &ILinkListener::newConnection, this, &Server::onConnection);
    listeners.push_back(listener);
}

bool Server::start()
{
    if (listeners.empty()) {
        logErr("no listeners added to server");
        return false;
    }
    std::unique_ptr<SysCapture> source = startedCapture();
    // Set before the return, so that a start that failed for want of a capture can be told from
    // one that failed on a listener.
    captureFailed = !source;
    if (!source) {
        logErr("cannot init capture!");
        return false;
    }
    capture.setSource(std::move(source));
    if (serverConfig().clipboardSync)
        startClipboard();
    // Listening comes after the capture is in place, so the first client finds a source. One
    // listener that fails undoes the whole start, including those already listening.
    for (ILinkListener *listener : listeners) {
        if (!listener->listen(listener->usesPort() ? quint16(port) : quint16(0))) {
            logErr("cannot start listener: %s", qPrintable(listener->errorString()));
            undoStart();
            return false;
        }
    }
    const QString address = advertisedAddress();
    if (address.isEmpty())
        logOut("⚡️ started server localhost:%d", int(port));
    else
        logOut("⚡️ started server %s:%d", qPrintable(address), int(port));
    if (serverConfig().standaloneDisplay && displayControl.ensureDisplayBackend())
        logOut("started display backend (standalone)");
    // The timers start once nothing can fail any more, which is why undoStart() has none to stop.
    updateTimer->start(updateIntervalMs);
    cursorTimer->start(kCursorIntervalMs);
    restartTimer->start(kRestartIntervalMs);
    started = true;
    return true;
}

// A start that failed part-way ends what it began, so that a later start (the tray retries once the
// port is free) begins from nothing.
void Server::undoStart()
{
    for (ILinkListener *listener : listeners) {
        if (listener->isListening())
            listener->close();
    }
    if (clipboard) {
        clipboard->stop();
        // The writer was built on a reference to the clipboard, so it goes first.
        clipboardWriter.reset();
        clipboard.reset();
    }
    capture.setSource(nullptr);
}

void Server::startClipboard()
{
    attachClipboard(createClipboard());
}

void Server::attachClipboard(std::unique_ptr<SysClip> backend)
{
    // A backend that does not start is dropped here, and one attached earlier stays in use.
    if (!backend || !backend->start()) {
        logErr("cannot activate clipboard!");
        return;
    }
    // The old writer refers to the old backend, which the next assignment destroys.
    clipboardWriter.reset();
    clipboard = std::move(backend);
    clipboardWriter = std::make_unique<ClipboardWriter>(*clipboard);
    clipboard->setListener([this](const std::string &utf8) {
        const QString text = QString::fromStdString(utf8);
        // Queued to the server's thread, whichever thread reports the change, because sendClip()
        // walks the session list.
        QMetaObject::invokeMethod(this, [this, text] { sendClip(text); }, Qt::QueuedConnection);
    });
    logOut("activated clipboard");
}

// The clipboard shows only the newest text: a text that comes while an older one still waits for the
// clipboard takes its place, and no session waits for the clipboard.
void Server::copyClientText(ClientText text)
{
    // Without an active clipboard there is no writer, and the client's text is dropped.
    if (clipboardWriter)
        clipboardWriter->post(std::move(text));
}

void Server::stop()
{
    // Cleared so that resumeCursorPoll() cannot set the cursor timer going again.
    started = false;
    updateTimer->stop();
    cursorTimer->stop();
    restartTimer->stop();
    for (ILinkListener *listener : listeners)
        listener->stopAccepting();
    // The backend first: a text whose write has not begun gives up at once rather than being written.
    if (clipboard)
        clipboard->stop();
    if (clipboardWriter)
        clipboardWriter->stop();
    for (ILinkListener *listener : listeners) {
        if (listener->isListening())
            listener->close();
    }
    // All sessions are asked to stop before the first is waited for, so they wind down side by
    // side and the wait is about that of the slowest, not the sum.
    for (Session *session : sessions)
        session->requestStop();
    for (Session *session : sessions) {
        // Without this, the end of the thread would also call onSessionFinished() for a session
        // that is being deleted here.
        session->blockSignals(true);
        endSession(session);
    }
    sessions.clear();
    // Only now has the last thread that could read from the source ended.
    capture.setSource(nullptr);
    displayControl.resetDisplay();
    logOut("stopped server");
}

void Server::endSession(Session *session)
{
    // The thread has to be over before the protocol it works with is deleted. This blocks the
    // caller until then.
    session->wait();
    // The protocol is reached through the session, so it goes first.
    delete session->protocol();
    delete session;
    // A session can leave megabytes of freed buffers behind (a client's text, its encoders' scratch):
    // they go back to the system now rather than staying with the process for good.
    _heapmin();
}

void Server::onConnection()
{
    // The listener is known only as the sender of the signal, so a direct call would find none and
    // return.
    auto *listener = qobject_cast<ILinkListener *>(sender());
    if (!listener)
        return;
    ILink *link = listener->nextPendingConnection();
    if (!link)
        return;
    // A link that closed while it waited is no client: it is neither counted nor announced.
    if (!link->isConnected()) {
        delete link;
        return;
    }
    auto *protocol = new RfbProtocol(link, this, &capture);
    auto *session = new Session(protocol, this);
    // A QObject can be moved only from the thread it lives in, so the link is handed over here,
    // before the session starts to use it.
    link->moveToThread(session);
    sessions.push_back(session);
    // The session is already in the list, so a callback that asks for the count gets 1. Later
    // clients do not repeat this step.
    if (sessions.size() == 1)
        displayControl.firstSessionConnected();
    connect(session, &QThread::finished, this, &Server::onSessionFinished);
    connect(protocol, &RfbProtocol::clientBacklightReceived, this, &Server::clientBacklightReceived);
    connect(protocol, &RfbProtocol::clientWarmthReceived, this, &Server::clientWarmthReceived);
    connect(protocol, &RfbProtocol::clientOrientationReceived, &displayControl, &DisplayControl::clientOrientation);
    connect(protocol, &RfbProtocol::clientSetupComplete, &displayControl, &DisplayControl::clientSetupComplete);
    connect(protocol, &RfbProtocol::clientPanelRate, this, &Server::whenPanelRate);
    // Shape and position are broadcast only when they change, and the new client has seen neither.
    // Clearing these makes the next poll send both again, to the clients already there as well.
    cursorSent = false;
    cursorClientSeen = false;
    pointerSent = false;
    // No display has a negative scale, so the next poll finds a difference and builds and sends
    // the crosshair again.
    crosshairScale.store(-1.0);
    setSessionTimerResolution(true);
    logOut("[Server] emit connected(), connectionCount=%d", int(sessions.size()));
    emit connected();
    // Started last, so that no signal from the protocol comes before its connections are made.
    session->start();
}

void Server::onSessionFinished()
{
    // Compared by address only: a finished notice may still arrive for a session that stop() removed.
    QObject *from = sender();
    const auto it = std::find_if(sessions.begin(), sessions.end(), [from](Session *s) { return s == from; });
    if (it == sessions.end())
        return;
    Session *session = *it;
    sessions.erase(it);
    // The one that left may have been the only client taking a cursor, so the next poll looks
    // again.
    cursorClientSeen = false;
    const ServerConfig &config = serverConfig();
    // The session is already out of the list, so an empty list means the last client has gone.
    if (config.displayHelper && !config.standaloneDisplay && sessions.empty())
        displayControl.lastSessionLeft();
    endSession(session);
    // The finer timer resolution is held from the first session to the last, not per session.
    if (sessions.empty())
        setSessionTimerResolution(false);
    emit disconnected();
}

// Each task carries its own copy of the function, since it may run after this call has returned. A
// function passed in must therefore hold its values itself and not refer to the caller's locals.
void Server::forEachSession(const std::function<void(RfbProtocol *)> &fn)
{
    for (Session *session : sessions) {
        RfbProtocol *protocol = session->protocol();
        if (protocol)
            protocol->postTask([fn, protocol] { fn(protocol); });
    }
}

void Server::sendResolution(int32_t width, int32_t height)
{
    forEachSession([width, height](RfbProtocol *p) { p->sendResolution(width, height); });
}

void Server::sendBacklight(uint8_t level)
{
    if (!serverConfig().ownProtocol)
        return;
    forEachSession([level](RfbProtocol *p) { p->sendBacklight(level); });
}

void Server::sendWarmth(uint8_t level)
{
    if (!serverConfig().ownProtocol)
        return;
    forEachSession([level](RfbProtocol *p) { p->sendWarmth(level); });
}

// Looks for a new display size and announces it to the sessions. It also revives the resting
// cursor poll, since this timer keeps running when that one has stopped.
void Server::onUpdate()
{
    resumeCursorPoll();
    displayControl.pollStateChange();
    const bool hasTarget = serverConfig().resize.load().isSet();
    int32_t width = 0, height = 0;
    {
        CaptureContext::LockedSource locked = capture.tryLockSource();
        SysCapture *source = locked.get();
        // With the source busy or missing, its size flag has not been touched, so a change waits
        // for the next tick.
        if (!source)
            return;
        // Clients keep the resize target's size, but the source must still follow the display.
        if (hasTarget) {
            source->checkDisplayChange();
            source->sizeChanged.store(false);
            return;
        }
        // Either sign of a change is enough; the display itself is checked only when the flag was
        // not set.
        if (!source->sizeChanged.exchange(false) && !source->checkDisplayChange())
            return;
        // A display change marks the size as changed too: it is this one change, announced once.
        source->sizeChanged.store(false);
        source->frameSize(width, height);
    }
    // Posted after the lock is released, so the capture is not held up while the sessions get
    // their tasks.
    sendResolution(width, height);
}

void Server::sendClip(const QString &text)
{
    if (!serverConfig().clipboardSync)
        return;
    forEachSession([text](RfbProtocol *p) { p->sendClip(text); });
}

void Server::broadcastPointerPos(int32_t x, int32_t y)
{
    // In 16 bits the unknown position (-1, -1) becomes (65535, 65535).
    const uint16_t px = uint16_t(x), py = uint16_t(y);
    forEachSession([px, py](RfbProtocol *p) {
        // Asked when the task runs, not when it is posted, so a change in what the client takes in
        // between still counts.
        if (p->cursorCapable.load())
            p->sendPointerPos(px, py);
    });
}

void Server::broadcastCursor(uint64_t serial, bool geometryChanged)
{
    // The tasks get values of their own, because the next poll may rewrite the members before a
    // task has run.
    const Image image = cursorImage;
    const std::vector<uint8_t> mask = cursorMask;
    const int32_t hotX = cursorHotX, hotY = cursorHotY;
    forEachSession([image, mask, hotX, hotY, serial, geometryChanged](RfbProtocol *p) {
        if (p->cursorCapable.load())
            p->sendCursor(image, mask, hotX, hotY, serial, geometryChanged);
    });
}

// ---- Cursor and pointer poll ----

// The cursor poll rests while no client takes a cursor: an idle server then wakes for nothing. The
// display poll, which runs as long as the server does, sets it going again when one is there.
bool Server::cursorPollHasWork()
{
    return serverConfig().cursorPipeline && capture.hasSource() && !sessions.empty() && cursorClientPresent();
}

void Server::resumeCursorPoll()
{
    // A timer already running is left alone, since starting it again would begin its interval
    // anew. Without an argument, start() keeps the interval last set, so a client's panel rate
    // outlives a rest.
    if (started && !cursorTimer->isActive() && cursorPollHasWork())
        cursorTimer->start();
}

void Server::onUpdateCursor()
{
    const ServerConfig &config = serverConfig();
    // The poll ends itself here; resumeCursorPoll() brings it back.
    if (!cursorPollHasWork()) {
        cursorTimer->stop();
        return;
    }
    bool geometryChanged = false;
    if (!pollGeometry(geometryChanged))
        return;
    if (config.virtualCursor)
        updateCrosshair(geometryChanged);
    else
        updateCapturedCursor(geometryChanged);
}

bool Server::cursorClientPresent()
{
    // A yes is kept until a session joins or leaves, which spares the walk over the sessions at
    // every tick. A no is not kept, because a client may announce its cursor support later.
    if (cursorClientSeen)
        return true;
    for (Session *session : sessions) {
        RfbProtocol *protocol = session->protocol();
        if (protocol && protocol->cursorCapable.load()) {
            cursorClientSeen = true;
            return true;
        }
    }
    return false;
}

bool Server::pollGeometry(bool &changed)
{
    CaptureContext::LockedSource locked = capture.tryLockSource();
    SysCapture *source = locked.get();
    if (!source)
        return false;
    const double resizeScale = source->resizeScale();
    const double displayScale = source->displayScale();
    int32_t width = 0, height = 0;
    source->sourceSize(width, height);
    // Scales count as changed only past 0.01, so 1.25 to 1.255 is no change while 1.25 to 1.5 is;
    // sizes are compared exactly. The last values live in the source and go with it when the
    // capture is replaced.
    changed = std::fabs(resizeScale - source->lastResizeScale) > 0.01 ||
              std::fabs(displayScale - source->lastDisplayScale) > 0.01 || width != source->lastSourceWidth ||
              height != source->lastSourceHeight;
    if (changed) {
        source->lastResizeScale = resizeScale;
        source->lastDisplayScale = displayScale;
        source->lastSourceWidth = width;
        source->lastSourceHeight = height;
    }
    return true;
}

void Server::updateCrosshair(bool geometryChanged)
{
    int32_t x = -1, y = -1, width = 0, height = 0;
    double scale = 1.0;
    {
        CaptureContext::LockedSource locked = capture.tryLockSource();
        SysCapture *source = locked.get();
        if (!source)
            return;
        source->pointerPos(x, y);
        source->sourceSize(width, height);
        scale = source->displayScale();
    }
    broadcastPointerIfMoved(x, y, width, height);
    // An exact comparison will do: the stored value is one the source reported earlier, or the -1
    // that onConnection() sets to force a new build.
    if (crosshairScale.load() == scale)
        return;
    buildCrosshair(scale);
    crosshairScale.store(scale);
    cursorSent = true;
    // The crosshair is drawn here rather than captured, so it has no serial from the source and
    // goes out with 0.
    broadcastCursor(0, geometryChanged);
}

void Server::updateCapturedCursor(bool geometryChanged)
{
    int32_t x = -1, y = -1, width = 0, height = 0;
    bool changed = false;
    {
        CaptureContext::LockedSource locked = capture.tryLockSource();
        SysCapture *source = locked.get();
        if (!source)
            return;
        changed = source->cursorChanged();
        source->pointerPos(x, y);
        source->sourceSize(width, height);
    }
    broadcastPointerIfMoved(x, y, width, height);
    // Taken and cleared in one step, so a wish that arrives just after it is kept for the next
    // poll.
    const bool wanted = cursorWanted.exchange(false);
    if (!changed && !geometryChanged && cursorSent && !wanted)
        return;
    uint64_t serial = 0;
    {
        // The lock was released for the pointer broadcast, so the source may be busy or gone by
        // now and is looked up again.
        CaptureContext::LockedSource locked = capture.tryLockSource();
        SysCapture *source = locked.get();
        if (!source || !source->cursorShape(cursorImage, cursorMask, cursorHotX, cursorHotY)) {
            // The change and the wish were used up above. Marking the shape as not sent makes the
            // next poll try again even if nothing changes.
            cursorSent = false;
            return;
        }
        // Read under the same lock as the shape, so that the two belong together.
        serial = source->cursorSerial();
    }
    cursorSent = true;
    broadcastCursor(serial, geometryChanged);
}

// A pointer outside the captured frame, or not known, travels as (-1, -1).
void Server::broadcastPointerIfMoved(int32_t x, int32_t y, int32_t sourceWidth, int32_t sourceHeight)
{
    if (x >= 0 && y >= 0 && x < sourceWidth && y < sourceHeight) {
        // Mapped before it is compared, so a new resize target sends the position again even when
        // the pointer itself has not moved.
        mapPointerToClient(x, y, sourceWidth, sourceHeight);
    } else {
        x = -1;
        y = -1;
    }
    // Taken before the test, so a wish is used up by this poll even when the pointer has moved
    // anyway.
    const bool wanted = pointerWanted.exchange(false);
    if (pointerSent && x == lastPointerX && y == lastPointerY && !wanted)
        return;
    broadcastPointerPos(x, y);
    pointerSent = true;
    lastPointerX = x;
    lastPointerY = y;
}

void Server::buildCrosshair(double scale)
{
    const ServerConfig &config = serverConfig();
    buildCrosshairShape(config.virtualCursorSize, config.virtualCursorBorder, scale, cursorImage, cursorMask,
                        cursorHotX, cursorHotY);
}

// Changes a source position in place into one within the resize target. Which mapping applies
// depends on how the two sizes relate: equal, exactly doubled, slightly cropped, or scaled to fit
// with borders.
void Server::mapPointerToClient(int32_t &x, int32_t &y, int32_t sourceWidth, int32_t sourceHeight)
{
    const ResizeTarget target = serverConfig().resize.load();
    const int32_t tw = target.width, th = target.height;
    // Without a target the clients get the source's own coordinates, so the position stays as it
    // is.
    if (tw <= 0 || th <= 0 || sourceWidth <= 0 || sourceHeight <= 0)
        return;
    double fx = x, fy = y;
    if (sourceWidth == tw && sourceHeight == th) {
        // Same size: nothing to map.
    } else if (tw == 2 * sourceWidth && th == 2 * sourceHeight) {
        // A 960x540 source with a 1920x1080 target turns (100, 50) into (200, 100).
        fx *= 2;
        fy *= 2;
    } else if (sourceWidth >= tw && sourceHeight >= th && sourceWidth - tw <= 32 && sourceHeight - th <= 32) {
        // A frame a little larger than the target is cropped around its centre.
        fx -= (sourceWidth - tw) / 2;
        // From 1088 rows to 1080 the excess is 8, so 4 rows are cut at the top and y 100 becomes
        // 96.
        fy -= (sourceHeight - th) / 2;
    } else {
        // The smaller ratio makes the whole source fit, and the rest is split into equal borders.
        // For 1920x1200 into 1280x720 the scale is 0.6 and the picture 1152 wide, so x 960 becomes
        // 64 + 576 = 640.
        const double s = std::min(double(th) / sourceHeight, double(tw) / sourceWidth);
        fx = (tw - sourceWidth * s) / 2 + s * fx;
        fy = (th - sourceHeight * s) / 2 + s * fy;
    }
    // A pointer on a cropped edge would fall outside the target: with 4 columns cut, x 0 gives -4
    // and is held at 0.
    x = int32_t(std::lround(std::clamp(fx, 0.0, double(tw - 1))));
    y = int32_t(std::lround(std::clamp(fy, 0.0, double(th - 1))));
}

// Serves two cases: a source that asked to be restarted, and no source at all, as a failed restart
// leaves behind. In the second, the old size stays 0x0, so the new capture's size is announced to
// the sessions.
void Server::onCheckRestart()
{
    const bool hadSource = capture.hasSource();
    int32_t oldWidth = 0, oldHeight = 0;
    if (hadSource) {
        CaptureContext::LockedSource locked = capture.tryLockSource();
        SysCapture *source = locked.get();
        // A source that is busy now is asked again at the next tick, as its request stays set.
        if (!source || !source->restartRequested.load())
            return;
        source->frameSize(oldWidth, oldHeight);
        source->restartRequested.store(false);
    }
    logOut("%s", "");
    logOut(hadSource ? "restarting capture plugin" : "capture plugin is missing - trying to build one");
    // The old source is let go before a new one is created, so the two do not run side by side.
    if (hadSource)
        capture.setSource(nullptr);
    logOut("creating capture plugin");
    // A missing source gets one try, since the timer comes back every two seconds. The tries for a
    // restart run in a row and keep this thread from other work until one succeeds or all have
    // failed.
    const int tries = hadSource ? kRestartTries : 1;
    for (int attempt = 0; attempt < tries; ++attempt) {
        if (attempt > 0)
            QThread::msleep(kRestartPauseMs);
        std::unique_ptr<SysCapture> source = startedCapture();
        if (!source)
            continue;
        int32_t width = 0, height = 0;
        // Read before the move, which leaves this pointer empty.
        source->frameSize(width, height);
        capture.setSource(std::move(source));
        logOut("restarted!");
        if (width != oldWidth || height != oldHeight) {
            logOut("resolution changed during restart: %dx%d -> %dx%d", oldWidth, oldHeight, width, height);
            sendResolution(width, height);
        }
        return;
    }
    logErr("cannot create capture plugin - will try again");
}

void Server::restartCaptureForDisplaySwitch()
{
    if (!capture.hasSource())
        return;
    logOut("restarting capture for display switch...");
    int32_t oldWidth = 0, oldHeight = 0;
    {
        // Waits for the lock, unlike the polls: this runs once per switch, and the old size is
        // needed to tell whether the clients must hear of a new one.
        CaptureContext::LockedSource locked = capture.lockSource();
        if (SysCapture *source = locked.get())
            source->frameSize(oldWidth, oldHeight);
    }
    capture.setSource(nullptr);
    // This sleeps on the calling thread, so timers and new connections there wait as well.
    QThread::msleep(kDisplaySwitchPauseMs);
    std::unique_ptr<SysCapture> source = startedCapture();
    if (!source) {
        logErr("failed to restart capture - will retry on the next tick");
        // The context is left without a source, which is what makes onCheckRestart() build one.
        return;
    }
    int32_t width = 0, height = 0;
    source->frameSize(width, height);
    capture.setSource(std::move(source));
    if (width != oldWidth || height != oldHeight)
        sendResolution(width, height);
    logOut("capture restarted for %s", currentCaptureTarget().describe().c_str());
}

void Server::setCaptureResize(unsigned width, unsigned height)
{
    {
        // Waits for the lock, because a request skipped here would not come again by itself as a
        // poll does.
        CaptureContext::LockedSource locked = capture.lockSource();
        SysCapture *source = locked.get();
        if (!source) {
            logErr("setCaptureResize: no capture instance");
            return;
        }
        logOut("setCaptureResize: %ux%u", width, height);
        // A size the capture refused is not the size of the frames to come: clients keep theirs.
        if (!source->setResize(int32_t(width), int32_t(height))) {
            logErr("setCaptureResize: the capture keeps its size");
            return;
        }
    }
    // Sent only once the capture has taken the size, and after the lock is released.
    sendResolution(int32_t(width), int32_t(height));
}

// Sets the one cursor timer that serves all sessions, so the rate reported last holds for every
// client.
void Server::whenPanelRate(int hz)
{
    if (hz <= 0)
        return;
    // Whole milliseconds, rounded down: 60 Hz gives 16 and 144 Hz gives 6.
    const int interval = 1000 / hz;
    if (interval == cursorTimer->interval())
        return;
    // This also wakes a resting poll, which stops itself again at its next tick if it has no work.
    cursorTimer->start(interval);
    logOut("pointer clock: %dHz (%dms)", hz, interval);
}

} // namespace Vymora
