#include "server/core/session/RfbProtocol.h"

#include "server/base/Log.h"
#include "server/base/RfbNumbers.h"
#include "server/base/ServerConfig.h"
#include "server/core/link/ILink.h"
#include "server/encoders/Encoder.h"
#include "server/platform/SysCapture.h"
#include "server/trace/ProfileReport.h"

#include <chrono>
#include <string>
#include <utility>

namespace Vymora {

namespace {

// A capture restart tries for up to 20 x 250 ms before it gives up; a client that greets meanwhile
// waits that long, and a little more, for the new capture's size.
constexpr int kCaptureSizeWaitMs = 8000;
constexpr int kCaptureSizeStepMs = 100;
constexpr int kSetupWaitMs = 10000;
// The longest sleep of the frame loop with nothing to do: a safety net, not the way work is found.
// Frames the session wants, the client's bytes, tasks and a stop end it at once.
constexpr int kSafetyWaitMs = 5000;
using Clock = std::chrono::steady_clock;

int64_t elapsedUs(Clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - since).count();
}

} // namespace

RfbProtocol::RfbProtocol(ILink *link, Server *server, CaptureContext *capture, QObject *parent)
    : IProtocol(capture, parent), link(link), linkOwner(link), server(server)
{
    const ServerConfig &config = serverConfig();
    if (config.ownProtocol)
        link->setByteOrder(1);
    encoderSet = std::make_unique<EncoderSet>(link->buffer(), clientFormat);
    if (config.jpegQuality > 0)
        encoderSet->setJpegQuality(config.jpegQuality);
    input = std::make_unique<InputMapper>();
    if (config.clipboardSync)
        clip = std::make_unique<Clip>(link->buffer(), this);
    greeting = std::make_unique<ClientHandshake>(*link, stopRequested);
    ClientMessageHandler &handler = *this;
    reader = std::make_unique<ClientMessageReader>(*link, textIntake, handler, stopRequested);
}

RfbProtocol::~RfbProtocol()
{
    close();
}

void RfbProtocol::close()
{
    closeLanes();
    encoderSet.reset();
    clip.reset();
    reader.reset();
    greeting.reset();
    if (linkOwner)
        linkOwner->clearCallbacks();
    linkOwner.reset();
    link = nullptr;
}

bool RfbProtocol::alive() const
{
    return link && link->isConnected() && !isDisconnected && !stopRequested.load();
}

void RfbProtocol::run()
{
    // The client may leave between the Server taking its link and this thread starting (a USB
    // session ended by the next frame after its HelloAck): nobody is there to greet.
    if (!link->isConnected()) {
        isDisconnected = true;
        logOut("client left before its session started");
        return;
    }
    logOut("client connected: " + link->peerName().toStdString());
    link->tuneSocket();
    link->write("RFB 003.008\n", 12);
    link->buffer()->flush();
    if (handshake())
        setupWait();
    onDisconnected();
}

void RfbProtocol::postTask(std::function<void()> task)
{
    if (!task)
        return;
    {
        std::lock_guard<std::mutex> lock(taskMutex);
        tasks.push_back(std::move(task));
    }
    wake();
}

void RfbProtocol::wake()
{
    sessionWake.set();
}

RfbProtocol::IdleSleeps RfbProtocol::idleSleeps() const
{
    return {sleepsEnded.load(), sleepsTimedOut.load(), sleeping.load()};
}

// Sleeps until there may be work, at most ms: the client's bytes, a frame newer than the session's
// (when frames count), a posted task or a stop each end it at once. A frame that is there already
// ends it before it begins.
ILink::Woken RfbProtocol::waitForWork(bool frames, int ms)
{
    const bool watchFrames = frames && capture;
    if (watchFrames && capture->wantFrame(subscriber))
        return ILink::Woken::Wake;
    const ILink::Woken woken = link->waitForInputOrWake(sessionWake, ms);
    if (watchFrames)
        capture->dropFrameWish(subscriber);
    return woken;
}

// The frame loop's sleep with nothing to do. A sleep that runs out its whole safety net is counted
// apart: with work about, only a wake that went missing gets there.
void RfbProtocol::sleepIdle(bool updatesDue)
{
    if (scratchGiveBack.takeDue())
        giveBackSpareScratch();
    const int ms = idleSleepMs(updatesDue);
    sleeping.store(true);
    const ILink::Woken woken = waitForWork(updatesDue, ms);
    sleeping.store(false);
    sleepsEnded.fetch_add(1);
    if (woken == ILink::Woken::Timeout && ms >= kSafetyWaitMs)
        sleepsTimedOut.fetch_add(1);
}

bool RfbProtocol::holdsSpareScratch() const
{
    return writer.holdsConvertedFrame() || (encoderSet && encoderSet->holdsSpareScratch());
}

void RfbProtocol::giveBackSpareScratch()
{
    writer.dropConvertedFrame();
    if (encoderSet)
        encoderSet->giveBackSpareScratch();
}

// A sleep that ends when timed work falls due (nanoseconds from now, -1 for none), at the latest after
// the safety net.
int RfbProtocol::sleepUntilDueMs(int64_t dueNs)
{
    if (dueNs < 0)
        return kSafetyWaitMs;
    return int(std::min<int64_t>(kSafetyWaitMs, (dueNs + 999999) / 1000000));
}

// The timed work of a session with nothing else to do: the end of a client's text that stalled, the
// give-back of what a large update left in the encoders, and while updates are due, the idle mark.
// The sleep ends when the nearest falls due.
int RfbProtocol::idleSleepMs(bool updatesDue) const
{
    const int ms = std::min(sleepUntilDueMs(textIntake.expiresInNs()), sleepUntilDueMs(scratchGiveBack.dueInNs()));
    if (!updatesDue)
        return ms;
    const int64_t markNs = writer.idleMarkDueInNs(encoderSet ? encoderSet->current() : nullptr, frameImage);
    return std::min(ms, sleepUntilDueMs(markNs));
}

void RfbProtocol::runTasks()
{
    std::vector<std::function<void()>> taken;
    {
        std::lock_guard<std::mutex> lock(taskMutex);
        taken.swap(tasks);
    }
    for (auto &task : taken)
        task();
}

void RfbProtocol::sendResolution(int32_t width, int32_t height)
{
    // The session may have announced the size from the frames already; a notice still pending
    // that the frames have since contradicted is dropped.
    if (width == toldWidth && height == toldHeight) {
        resizePending = false;
        return;
    }
    resizePending = true;
    resizeWidth = width;
    resizeHeight = height;
    updateRequested = true;
}

void RfbProtocol::setFrameInterval(int64_t intervalUs)
{
    if (capture && intervalUs > 0)
        capture->setInterval(subscriber, intervalUs);
}

void RfbProtocol::sendBacklight(uint8_t level)
{
    sendLevel(ServerMessage::Backlight, level);
}

void RfbProtocol::sendWarmth(uint8_t level)
{
    sendLevel(ServerMessage::Warmth, level);
}

void RfbProtocol::sendLevel(uint8_t type, uint8_t level)
{
    if (!serverConfig().ownProtocol || !ready() || !link)
        return;
    link->buffer()->writeU8(type).writeU8(level);
    link->buffer()->flush();
}

// ---- Cursor, pointer and clipboard relay ----

void RfbProtocol::sendCursor(const Image &image, const std::vector<uint8_t> &mask, int32_t hotX, int32_t hotY,
                             uint64_t key, bool force)
{
    if (!ready())
        return;
    if (force)
        cursor.forceRebuild();
    const bool alphaAllowed = encodingSet.count(Encoding::CursorWithAlpha) != 0;
    const bool richAllowed = encodingSet.count(Encoding::RichCursor) != 0;
    if (!cursor.build(image, mask, hotX, hotY, clientFormat, alphaAllowed, richAllowed, sessionColor, key))
        return;
    double factor = 1.0;
    if (capture) {
        CaptureContext::LockedSource locked = capture->lockSource();
        if (SysCapture *source = locked.get())
            factor = source->resizeScale();
    }
    cursor.scale(factor, sessionColor);
}

void RfbProtocol::sendPointerPos(uint16_t x, uint16_t y)
{
    if (!ready() || !encodingSet.count(Encoding::PointerPos) ||
        !serverConfig().cursorPipeline)
        return;
    writer.queuePointer(x, y);
}

void RfbProtocol::sendClip(const QString &text)
{
    if (!serverConfig().clipboardSync || !clip || isLastClientText(text))
        return;
    emit clip->onSend(text);
}

// ---- Handshake ----

// The handshake, then the ServerInit with the capture's size, in the format the session starts in.
bool RfbProtocol::handshake()
{
    if (!greeting->greet())
        return false;
    if (greeting->legacy())
        sessionMergePercent = 60;
    int32_t width = 0, height = 0;
    if (!readCaptureSize(width, height) && alive())
        logErr("no capture to take the size from: telling the client 0x0 until one starts");
    readInputGeometry(true);
    toldWidth = width;
    toldHeight = height;
    clientFormat = greeting->sendServerInit(width, height);
    if (clientFormat != nativePixelFormat())
        encoderSet->setPixelFormat(clientFormat);
    return true;
}

bool RfbProtocol::ready() const
{
    return greeting && greeting->state() == HandshakeState::Ready;
}

// While the capture restarts (a display switch, a lost output) the hub has no source and no size:
// a client told 0x0 then would never get a picture it can place, so it waits for the new one.
bool RfbProtocol::readCaptureSize(int32_t &width, int32_t &height)
{
    if (!capture)
        return false;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kCaptureSizeWaitMs);
    while (alive()) {
        const uint64_t swaps = capture->sourceSwaps();
        {
            CaptureContext::LockedSource locked = capture->lockSource();
            if (SysCapture *source = locked.get())
                source->frameSize(width, height);
        }
        if (width > 0 && height > 0)
            return true;
        if (Clock::now() >= deadline)
            break;
        capture->waitForSourceSwap(swaps, kCaptureSizeStepMs);
    }
    width = height = 0;
    return false;
}

// ---- Setup wait and frame loop ----

void RfbProtocol::setupWait()
{
    logOut("entering main loop");
    logOut("waiting for client setup...");
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kSetupWaitMs);
    bool encodingsSeen = false;
    bool requestSeen = false;
    while (alive()) {
        if (Clock::now() > deadline) {
            logErr("timeout waiting for client setup");
            return;
        }
        runTasks();
        joinArrivedLanes();
        if (!alive())
            break;
        if (link->bytesAvailable() < 1) {
            link->waitForReadyRead(50);
            continue;
        }
        // Inside a text the next byte is the text's, not a message type.
        uint8_t type = ClientMessage::ClientCutText;
        if (!textIntake.active() && link->peek(reinterpret_cast<char *>(&type), 1) != 1)
            continue;
        if (processMessage()) {
            encodingsSeen = encodingsSeen || type == ClientMessage::SetEncodings;
            requestSeen = requestSeen || type == ClientMessage::FramebufferUpdateRequest;
            if (encodingsSeen && requestSeen) {
                logOut("client setup complete, starting frame loop");
                break;
            }
            continue;
        }
        if (!alive())
            break;
        link->waitForReadyRead(10);
    }
    if (!(encodingsSeen && requestSeen)) {
        logErr("client setup incomplete");
        return;
    }
    emit clientSetupComplete();
    const ServerConfig &config = serverConfig();
    frameLoop(config.ownProtocol != config.invertUpdateMode);
}

// One pass a round: tasks, the client's messages, then an update when one is due and the send window
// allows it, else a sleep until something could make one due.
void RfbProtocol::frameLoop(bool push)
{
    while (alive()) {
        ProfileReport::tick();
        runTasks();
        textIntake.expire();
        readClientMessages();
        // Lanes that arrived while the session slept start carrying now, and a lost one ends the
        // session now, whether or not an update is due.
        joinArrivedLanes();
        if (!alive() || !lanesHealthy())
            continue;
        Encoder *current = encoderSet ? encoderSet->current() : nullptr;
        const bool attempt = (push && !(current && current->wantsWholeFrame())) || updateRequested;
        if (!attempt) {
            sleepIdle(false);
            continue;
        }
        if (sendDueUpdate())
            continue;
        const Clock::time_point idleStart = Clock::now();
        if (!updateOpen && sendTileChecks())
            answerRequest();
        else
            sleepIdle(true);
        idleWaitUs += elapsedUs(idleStart);
    }
}

// Handles every complete message the client has sent. The link pulls bytes in by itself only while it
// holds none, so the rest of a message that arrived in part is pulled in here.
void RfbProtocol::readClientMessages()
{
    const auto handleReadable = [this] {
        while (alive() && link->bytesAvailable() >= 1 && processMessage()) {
        }
    };
    handleReadable();
    if (alive() && reader && reader->wantedBytes() > 1 && link->waitForReadyRead(0))
        handleReadable();
}

// Sends an update when a frame, a cursor change, a pointer position or earlier work makes one due and
// the send window lets it go. True when the loop should look again at once: something went out, a
// frame came, the window held it back for a while, or the session ended.
bool RfbProtocol::sendDueUpdate()
{
    static thread_local std::vector<Rect> rects;
    // Work left from earlier updates goes out from the frame the session holds, also when the screen
    // has stopped changing. A frame taken while the send window was shut stays due until it goes:
    // no later frame need come to send it.
    frameUnsent = fetchFrame() || frameUnsent;
    if (!frameUnsent && !cursorDue() && !pointerDue() && !updateWorkPending())
        return false;
    // The link's figures are read only now that an update is ready to go.
    if (!checkSendWindow())
        return true;
    const bool fresh = std::exchange(frameUnsent, false);
    const int64_t writtenBefore = link->buffer()->totalWritten();
    updateRequested = true;
    clearScratchRects(rects);
    collectDamage(rects, incremental);
    if (!rects.empty() || cursorDue() || pointerDue() || fullRefreshPending || resizePending)
        sendUpdate(rects);
    return !alive() || fresh || link->buffer()->totalWritten() != writtenBefore;
}

// ---- Client messages ----

// One message, or one step of a client's text, through the reader; false when none was handled.
bool RfbProtocol::processMessage()
{
    if (!link || !reader)
        return false;
    const ClientMessageReader::Read read = reader->readMessage();
    if (read == ClientMessageReader::Read::Oversized)
        dropLink();
    return read == ClientMessageReader::Read::Handled;
}

void RfbProtocol::dropLink()
{
    ILink *dropped = link;
    link = nullptr;
    if (dropped)
        dropped->abort();
}

// ---- Tile checks ----
// The checks vouch for tiles of the picture the session's current encoder believes the client holds.

bool RfbProtocol::sendTileChecks()
{
    if (!link)
        return false;
    return writer.sendTileChecks(*link->buffer(), encoderSet ? encoderSet->current() : nullptr, frameImage);
}

} // namespace Vymora
