#include "server/core/session/RfbProtocol.h"

#include "common/DebugReport.h"
#include "server/base/Log.h"
#include "server/base/RfbNumbers.h"
#include "server/base/ServerConfig.h"
#include "server/core/link/ILink.h"
#include "server/core/session/RfbWire.h"
#include "server/core/session/Server.h"
#include "server/encoders/Encoder.h"
#include "server/encoders/FormatRules.h"
#include "server/platform/SysCapture.h"
#include "server/trace/FlightRecorder.h"
#include "server/trace/FlightScope.h"
#include "server/trace/ProfileReport.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace Vymora {

namespace {

constexpr int kHandshakeWaitMs = 30000;
constexpr int kSetupWaitMs = 10000;
// A capture restart tries for up to 20 x 250 ms before it gives up; a client that greets meanwhile
// waits that long, and a little more, for the new capture's size.
constexpr int kCaptureSizeWaitMs = 8000;
constexpr int kCaptureSizeStepMs = 100;
// The longest sleep of the frame loop with nothing to do: a safety net, not the way work is found.
// Frames the session wants, the client's bytes, tasks and a stop end it at once.
constexpr int kSafetyWaitMs = 5000;
constexpr uint16_t kSpanInput = 9;
const char kServerName[] = "Vymora";
const char kSecurityFailure[] = "unsupported security type";
// A client chooses how many encodings it lists: the log line shows this many and then "…".
constexpr size_t kMostLoggedEncodings = 40;
using Clock = std::chrono::steady_clock;

int64_t elapsedUs(Clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - since).count();
}

int channelBitsNeeded(uint16_t max)
{
    int bits = 0;
    while (bits < 16 && (uint32_t(1) << bits) <= max)
        ++bits;
    return bits;
}

PixelFormat forcedFormat(int mode)
{
    if (mode == 1)
        return trueColourFormat(16, 15, 31, 31, 31, 10, 5, 0);
    return trueColourFormat(8, 6, 3, 3, 3, 4, 2, 0);
}

// Bytes a client chose, fit for one log line: anything but printable ASCII, and the backslash, as
// \xNN, so that no client can start a line of its own or imitate one of ours.
std::string escapedClientBytes(const std::string &bytes)
{
    std::string out;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F && u != '\\') {
            out += c;
            continue;
        }
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X", unsigned(u));
        out += hex;
    }
    return out;
}

// " (name)" after an encoding's number in the log, or nothing for an encoding without a name.
std::string encodingLabel(int32_t encoding)
{
    const std::string name = EncoderSet::name(encoding);
    return name.empty() ? name : " (" + name + ")";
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
    version = std::make_unique<ClientVersion>();
    version->link = link;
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
    version.reset();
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
void RfbProtocol::sleepIdle(bool frames, int ms)
{
    sleeping.store(true);
    const ILink::Woken woken = waitForWork(frames, ms);
    sleeping.store(false);
    sleepsEnded.fetch_add(1);
    if (woken == ILink::Woken::Timeout && ms >= kSafetyWaitMs)
        sleepsTimedOut.fetch_add(1);
}

// A sleep that ends when timed work falls due (nanoseconds from now, -1 for none), at the latest after
// the safety net.
int RfbProtocol::sleepUntilDueMs(int64_t dueNs)
{
    if (dueNs < 0)
        return kSafetyWaitMs;
    return int(std::min<int64_t>(kSafetyWaitMs, (dueNs + 999999) / 1000000));
}

// The timed work of a session with nothing else to do: the end of a client's text that stalled, and
// while updates are due, the idle mark. The sleep ends when the nearer falls due.
int RfbProtocol::idleSleepMs(bool updatesDue) const
{
    const int textMs = sleepUntilDueMs(textIntake.expiresInNs());
    if (!updatesDue)
        return textMs;
    const int64_t markNs = writer.idleMarkDueInNs(encoderSet ? encoderSet->current() : nullptr, frameImage);
    return std::min(textMs, sleepUntilDueMs(markNs));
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
    if (!serverConfig().ownProtocol || handshakeState != HandshakeState::Ready || !link)
        return;
    link->buffer()->writeU8(type).writeU8(level);
    link->buffer()->flush();
}

// ---- Cursor, pointer and clipboard relay ----

void RfbProtocol::sendCursor(const Image &image, const std::vector<uint8_t> &mask, int32_t hotX, int32_t hotY,
                             uint64_t key, bool force)
{
    if (handshakeState != HandshakeState::Ready)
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
    if (handshakeState != HandshakeState::Ready || !encodingSet.count(Encoding::PointerPos) ||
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


// The echo check keeps the client's last text as the length and hash of its bytes only: a session
// that once sent a large text does not keep a copy of it while it stays connected. A text is the
// client's own when it would reach the client as the very bytes it sent.
bool RfbProtocol::isLastClientText(const QString &text) const
{
    const QByteArray bytes = Clip::encodeText(text);
    return size_t(bytes.size()) == lastClientTextLength &&
           qHashBits(bytes.constData(), size_t(bytes.size())) == lastClientTextHash;
}

bool RfbProtocol::waitForBytes(int64_t n, int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        if (!link || stopRequested.load())
            return false;
        if (link->bytesAvailable() >= n)
            return true;
        if (!link->isConnected() || Clock::now() >= deadline)
            return false;
        link->waitForReadyRead(10);
    }
}

// ---- Handshake ----

bool RfbProtocol::handshake()
{
    if (!waitForBytes(12, kHandshakeWaitMs))
        return false;
    char text[13] = {};
    if (link->read(text, 12) < 12)
        return false;
    std::string received(text, 12);
    if (received.back() == '\n')
        received.pop_back();
    logOut("client protocol: " + escapedClientBytes(received));
    parseVersion(text);

    handshakeState = HandshakeState::OfferingSecurity;
    IBuffer *out = link->buffer();
    if (version->minor >= 7) {
        out->writeU8(1).writeU8(SecurityType::NoAuthentication);
    } else {
        out->writeU32(SecurityType::NoAuthentication);
        logOut("offering (legacy): None");
    }
    out->flush();
    handshakeState = HandshakeState::SecurityOffered;
    if (!negotiateSecurity())
        return false;

    handshakeState = HandshakeState::SecurityDone;
    if (!waitForBytes(1, kHandshakeWaitMs))
        return false;
    uint8_t shared = 0;
    if (link->read(reinterpret_cast<char *>(&shared), 1) < 1)
        return false;
    logOut("received client init");
    sendServerInit();
    handshakeState = HandshakeState::Ready;
    return true;
}

void RfbProtocol::parseVersion(const char *text)
{
    int major = 3;
    int minor = 8;
    if (std::strncmp(text, "RFB ", 4) == 0) {
        major = std::atoi(text + 4);
        minor = std::atoi(text + 8);
    }
    version->major = major;
    version->minor = minor;
    const bool legacy = minor < 7;
    if (legacy)
        sessionMergePercent = 60;
    logOut("    parsed version: " + std::to_string(major) + "." + std::to_string(minor) + (legacy ? " (legacy)" : ""));
}

bool RfbProtocol::negotiateSecurity()
{
    if (version->minor < 7) {
        logOut("legacy client: proceeding with None auth");
        return true;
    }
    if (!waitForBytes(1, kHandshakeWaitMs))
        return false;
    uint8_t choice = 0;
    if (link->read(reinterpret_cast<char *>(&choice), 1) < 1)
        return false;
    // Standard RFB 3.7 has no SecurityResult after None; the own dialect always sends it.
    const bool sendsResult = serverConfig().ownProtocol || version->minor >= 8;
    if (choice == SecurityType::NoAuthentication) {
        if (sendsResult) {
            link->buffer()->writeU32(SecurityResult::Ok);
            link->buffer()->flush();
        }
        return true;
    }
    logErr("unsupported security type (auth plugin unavailable)");
    failSecurity();
    return false;
}

// A failed SecurityResult, with the reason string that standard 3.8 clients read before the close.
void RfbProtocol::failSecurity()
{
    IBuffer *out = link->buffer();
    const bool ownDialect = serverConfig().ownProtocol;
    if (ownDialect || version->minor >= 8) {
        out->writeU32(SecurityResult::Failed);
        if (!ownDialect)
            writeLengthPrefixed(*out, kSecurityFailure, int(sizeof kSecurityFailure - 1));
        out->flush();
    }
    // The answer is queued on the link's writer: let it leave before the close.
    link->waitForBytesWritten(1000);
    link->close();
}

void RfbProtocol::readInputGeometry(bool all)
{
    double scale = inputGeometry.scale;
    int32_t sw = inputGeometry.sourceWidth, sh = inputGeometry.sourceHeight;
    int32_t l = inputGeometry.left, t = inputGeometry.top, r = inputGeometry.right, b = inputGeometry.bottom;
    if (capture) {
        CaptureContext::LockedSource locked = capture->lockSource();
        if (SysCapture *source = locked.get()) {
            scale = source->displayScale();
            source->sourceSize(sw, sh);
            source->screenRect(l, t, r, b);
        } else if (all) {
            scale = 1.0;
            sw = sh = 0;
        }
    } else if (all) {
        scale = 1.0;
        sw = sh = 0;
    }
    if (all || scale != inputGeometry.scale)
        input->setSimScale(scale);
    if (all || sw != inputGeometry.sourceWidth || sh != inputGeometry.sourceHeight)
        input->setSourceSize(sw, sh);
    if (all || l != inputGeometry.left || t != inputGeometry.top || r != inputGeometry.right || b != inputGeometry.bottom)
        input->setCaptureRect(l, t, r, b);
    inputGeometry = {scale, sw, sh, l, t, r, b};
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

void RfbProtocol::sendServerInit()
{
    int32_t width = 0, height = 0;
    if (!readCaptureSize(width, height) && alive())
        logErr("no capture to take the size from: telling the client 0x0 until one starts");
    readInputGeometry(true);
    logOut("sending server init...");
    IBuffer *out = link->buffer();
    toldWidth = width;
    toldHeight = height;
    writeServerInit(*out, width, height, advertiseFormat(), kServerName, int(sizeof kServerName - 1));
    out->flush();
    logOut("sent server init");
}

// The advertised pixel format. A session starts in it, so a client that never sends SetPixelFormat
// gets the pixels it was promised (under -Q that is not the native format).
PixelFormat RfbProtocol::advertiseFormat()
{
    const ServerConfig &config = serverConfig();
    PixelFormat advertised = nativePixelFormat();
    if (config.forceFormat == 1) {
        advertised = forcedFormat(1);
        logOut("    advertising 15-bit color in 16bpp (-Q flag)");
    } else if (config.forceFormat == 2) {
        advertised = forcedFormat(2);
        logOut(config.forceFormatDither ? "    advertising 6-bit color with Bayer dithering in 8bpp (-Q @ flag)"
                                        : "    advertising 6-bit color in 8bpp (-Q ! flag)");
    }
    clientFormat = advertised;
    if (advertised != nativePixelFormat())
        encoderSet->setPixelFormat(advertised);
    return advertised;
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
            sleepIdle(false, idleSleepMs(false));
            continue;
        }
        if (sendDueUpdate())
            continue;
        const Clock::time_point idleStart = Clock::now();
        if (!updateOpen && sendTileChecks())
            answerRequest();
        else
            sleepIdle(true, idleSleepMs(true));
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
    if (alive() && wantedBytes > 1 && link->waitForReadyRead(0))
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

// ---- Message framing ----

bool RfbProtocol::processMessage()
{
    wantedBytes = 1;
    if (!link || link->bytesAvailable() < 1)
        return false;
    if (textIntake.active())
        return continueClientText();
    uint8_t type = 0;
    if (link->peek(reinterpret_cast<char *>(&type), 1) != 1)
        return false;
    const int64_t readable = link->bytesAvailable();
    const int64_t length = messageLength(type, readable);
    if (length == -2) {
        wantedBytes = readable + 1;
        return false;
    }
    if (length == -1) {
        link->read(reinterpret_cast<char *>(&type), 1);
        return true;
    }
    if (length > kMaxMessageBytes) {
        logErr("oversized message (" + std::to_string(length) + " bytes), disconnecting");
        dropLink();
        return false;
    }
    // A client's text is taken as it arrives: only its header has to be here.
    if (readable < length && type != ClientMessage::ClientCutText) {
        wantedBytes = length;
        return false;
    }
    link->read(reinterpret_cast<char *>(&type), 1);
    if (type != ClientMessage::FramebufferUpdateRequest) {
        handleMessage(type);
        return true;
    }
    const UpdateRequest asked = readUpdateRequest(*link->stream());
    takeRequest(asked.incremental, asked.rect);
    return true;
}

int64_t RfbProtocol::messageLength(uint8_t type, int64_t readable)
{
    const int fieldEnd = clientLengthFieldEnd(type);
    uint8_t head[8] = {};
    if (fieldEnd > 0 && (readable < fieldEnd || link->peek(reinterpret_cast<char *>(head), fieldEnd) != fieldEnd))
        return -2;
    return clientMessageLength(type, head, link->byteOrder() == 1);
}

void RfbProtocol::dropLink()
{
    ILink *dropped = link;
    link = nullptr;
    if (dropped)
        dropped->abort();
}

void RfbProtocol::handleMessage(uint8_t type)
{
    FlightScope span(kSpanInput);
    IStream *in = link->stream();
    switch (type) {
    case ClientMessage::SetPixelFormat: {
        uint8_t wire[19];
        in->readRaw(reinterpret_cast<char *>(wire), 19);
        applyPixelFormat(PixelFormat::fromWire(wire + 3));
        break;
    }
    case ClientMessage::FixColourMapEntries: {
        uint8_t pad = 0;
        uint16_t first = 0, count = 0;
        in->readU8(pad).readU16(first).readU16(count);
        in->skip(int(count) * 6);
        break;
    }
    case ClientMessage::SetEncodings:
        handleSetEncodings();
        break;
    case ClientMessage::KeyEvent: {
        uint8_t down = 0;
        uint16_t pad = 0;
        uint32_t keysym = 0;
        in->readU8(down).readU16(pad).readU32(keysym);
        input->key(keysym, down != 0);
        break;
    }
    case ClientMessage::PointerEvent:
        handlePointerEvent();
        break;
    case ClientMessage::ClientCutText:
        startClientText();
        break;
    case ClientMessage::LanesOpened:
        onLanesOpened();
        break;
    case ClientMessage::PanelRate:
        handlePanelRate();
        break;
    default:
        handleDeviceByte(type);
        break;
    }
}

// ---- Handlers ----

void RfbProtocol::applyPixelFormat(PixelFormat format)
{
    const ServerConfig &config = serverConfig();
    logOut("client requested format:\n    " + std::to_string(format.bitsPerPixel) + " bpp, depth=" +
           std::to_string(format.depth) + ", " + (format.bigEndian == 0 ? "little" : "big") +
           "-endian, trueColor=" + std::to_string(format.trueColour) + "\n    rgb max: (" +
           std::to_string(format.redMax) + "," + std::to_string(format.greenMax) + "," +
           std::to_string(format.blueMax) + ")\n    rgb shift: (" + std::to_string(format.redShift) + "," +
           std::to_string(format.greenShift) + "," + std::to_string(format.blueShift) + ")");
    if (config.forceFormat == 1) {
        logOut("    overriding to 15-bit color in 16bpp (-Q flag)");
        if (format.bitsPerPixel != 16) {
            PixelFormat forced = forcedFormat(1);
            forced.bigEndian = format.bigEndian;
            std::memcpy(forced.padding, format.padding, 3);
            format = forced;
        }
    } else if (config.forceFormat == 2 && format.bitsPerPixel != 8) {
        PixelFormat forced = forcedFormat(2);
        forced.bigEndian = format.bigEndian;
        std::memcpy(forced.padding, format.padding, 3);
        format = forced;
        logOut(config.forceFormatDither ? "    overriding to 8bpp with Bayer dithering (-Q @ flag)"
                                        : "    overriding to 8bpp (-Q ! flag)");
    }
    if (server)
        server->invalidateCrosshair();
    if (format.trueColour == 0) {
        logOut("    palette-based (indexed color) formats not supported");
        return;
    }
    // Every pixel would be 0 whatever the screen shows: there is nothing to encode.
    if (format.redMax == 0 && format.greenMax == 0 && format.blueMax == 0) {
        logOut("    no colour channel (every maximum is 0)");
        return;
    }
    if (format.bitsPerPixel == 8) {
        const int total = channelBitsNeeded(format.redMax) + channelBitsNeeded(format.greenMax) +
                          channelBitsNeeded(format.blueMax);
        if (total == 0 || total > 8) {
            logOut("    invalid 8-bit color depth configuration (total bits: " + std::to_string(total) + ")");
            return;
        }
    }
    if (format.bitsPerPixel != 8 && format.bitsPerPixel != 16 && format.bitsPerPixel != 24 &&
        format.bitsPerPixel != 32) {
        logOut("    unsupported format");
        return;
    }
    // The translator and encoders shift by these numbers: a channel must stay inside its pixel.
    if (!pixelFormatFits(format)) {
        logOut("    channel shifts do not fit " + std::to_string(format.bitsPerPixel) + " bits per pixel");
        return;
    }
    // Tiles the client holds were drawn from the old format (a red-only one gets gray JPEGs): the
    // same pixels must not be named into a picture of the new one.
    if (format != clientFormat)
        writer.forgetNamedTiles();
    clientFormat = format;
    cursor.followClientFormat(format, sessionColor);
    if (format.greenMax == 0 && format.blueMax == 0 && format.redMax != 0)
        logOut("    grayscale mode detected, red channel only\n    enabling grayscale capture optimizations");
    encoderSet->setPixelFormat(format);
    logOut(format == nativePixelFormat() ? "    pixel format accepted, no conversion needed!"
                                         : "    pixel format accepted!");
}

void RfbProtocol::handleSetEncodings()
{
    uint8_t pad = 0;
    uint16_t count = 0;
    IStream *in = link->stream();
    in->readU8(pad).readU16(count);
    encodingSet.clear();
    encodings.clear();
    encodings.reserve(count);
    for (uint16_t i = 0; i < count; ++i) {
        int32_t encoding = 0;
        in->readI32(encoding);
        if (encoding == Encoding::JpegAlias)
            encoding = Encoding::Jpeg;
        encodingSet.insert(encoding);
        encodings.push_back(encoding);
    }
    applyEncodings();

    const bool namedTilesEnabled = encodingSet.count(Encoding::NamedTile) != 0;
    writer.setNamedTilesEnabled(namedTilesEnabled);
    if (namedTilesEnabled)
        logOut("    client holds named tiles (23)");
    copyRectEnabled = encodingSet.count(Encoding::CopyRect) != 0;
    if (copyRectEnabled)
        logOut("    client can copy within its own screen (1)");
    const bool updateMarkEnabled = encodingSet.count(Encoding::UpdateMark) != 0;
    writer.setUpdateMarkEnabled(updateMarkEnabled);
    if (updateMarkEnabled)
        logOut("    client reads the update mark (-350)");
    if (encodingSet.count(Encoding::TileLanes) != 0)
        offerLanes();
    cursorCapable.store(encodingSet.count(Encoding::RichCursor) != 0 ||
                        encodingSet.count(Encoding::CursorWithAlpha) != 0);
    if (server)
        server->invalidateCrosshair();
}

void RfbProtocol::applyEncodings()
{
    const ServerConfig &config = serverConfig();
    prefs.parse(encodings, *encoderSet);
    if (config.hyperJpg)
        encoderSet->drop(Encoding::Jpeg);
    if (config.jpegQuality > 0) {
        encoderSet->setJpegQuality(config.jpegQuality);
        logOut("    jpg quality: " + std::to_string(config.jpegQuality) + "% (forced via -j flag)");
    } else if (prefs.qualityLevel() >= 0) {
        const int quality = prefs.qualityLevel() * 8 + 25;
        encoderSet->setJpegQuality(quality);
        logOut("    jpg quality: " + std::to_string(quality) + "% (level " + std::to_string(prefs.qualityLevel()) + ")");
    }
    cursor.reset();
    std::string line = "client encodings: ";
    for (size_t i = 0; i < encodings.size() && i < kMostLoggedEncodings; ++i)
        line += std::to_string(encodings[i]) + " ";
    if (encodings.size() > kMostLoggedEncodings)
        line += "… ";
    line += "\n    preferred encoding: " + std::to_string(prefs.preferred()) + encodingLabel(prefs.preferred());
    logOut(line);
    if (encodingSet.count(Encoding::DesktopSize))
        logOut("    client supports DesktopSize (-223)");
    if (encodingSet.count(Encoding::ScreenLayout))
        logOut("    client supports DesktopConfiguration (-222)");
}

void RfbProtocol::handlePointerEvent()
{
    uint8_t mask = 0;
    uint16_t x = 0, y = 0;
    link->stream()->readU8(mask).readU16(x).readU16(y);
    readInputGeometry(false);
    input->pointer(x, y, mask);
}

void RfbProtocol::startClientText()
{
    uint8_t pad[3];
    uint32_t length = 0;
    IStream *in = link->stream();
    in->readRaw(reinterpret_cast<char *>(pad), 3);
    in->readU32(length);
    textIntake.begin(length, serverConfig().clipboardSync);
    continueClientText();
}

// True once the text in progress is complete (and delivered, when it was kept). A text whose last
// byte came after the stop began is dropped, as one still waiting for the clipboard is: the session
// ends without handing it on.
bool RfbProtocol::continueClientText()
{
    // The intake stops only once the link has nothing more (or the session ends): the text's next
    // bytes wake the session like any message's.
    if (!textIntake.feed(*link, &stopRequested))
        return false;
    if (textIntake.kept() && !stopRequested.load()) {
        const uint64_t arrival = textIntake.arrival();
        logSetting("client text of " + std::to_string(textIntake.text().size()) + " bytes received");
        deliverClientText(textIntake.takeText(), arrival);
    }
    textIntake.reset();
    return true;
}

// The client's bytes travel on as they came, unconverted: the clipboard's writer converts the one
// text it writes, once, and a text that a newer one replaces before its write costs nothing more.
void RfbProtocol::deliverClientText(std::string bytes, uint64_t arrival)
{
    if (bytes.compare(0, sizeof kDebugReportMark - 1, kDebugReportMark) == 0) {
        deliverDebugReport(Clip::decodeText(QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()))));
        return;
    }
    const size_t hash = qHashBits(bytes.data(), bytes.size());
    if (bytes.size() == lastClientTextLength && hash == lastClientTextHash)
        return;
    lastClientTextLength = bytes.size();
    lastClientTextHash = hash;
    if (!server)
        return;
    // Decoded only for whoever watches the texts besides the clipboard.
    if (server->copiesWatched())
        emit server->clientCopied(Clip::decodeText(QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()))));
    server->copyClientText(ClientText{std::move(bytes), !serverConfig().ownProtocol, arrival});
}

void RfbProtocol::deliverDebugReport(const QString &text)
{
    const QString content = text.mid(int(sizeof kDebugReportMark - 1)) +
                            QStringLiteral("\nSERVER v%1").arg(QCoreApplication::applicationVersion());
    // Beyond the bound the tray would not take the line: the report ends here, with its size.
    const int64_t size = content.toUtf8().size();
    if (size > kMostDebugReportBytes) {
        logErr("client debug report of %lld bytes dropped: a report carries at most %lld bytes",
               static_cast<long long>(size), static_cast<long long>(kMostDebugReportBytes));
        return;
    }
    if (server)
        emit server->clientDebugBeamReceived(content);
}

// The line about a client setting, when the second's allowance has room.
void RfbProtocol::logSetting(std::string line)
{
    if (settingLineAllowance.admit(line))
        logOut(line);
}

void RfbProtocol::handlePanelRate()
{
    uint8_t rate = 0;
    link->stream()->readU8(rate);
    if (rate < 30 || rate > 240) {
        logSetting("client reported invalid refresh rate: " + std::to_string(rate) + "Hz, ignoring");
        return;
    }
    int64_t divisor = 1;
    const int32_t ceiling = serverConfig().videoHzCeiling;
    if (link->isNetworkLink() && ceiling > 0 && rate > ceiling) {
        divisor = 2;
        while (divisor * ceiling < rate)
            ++divisor;
    }
    frameInterval = divisor * 1000000 / rate;
    setFrameInterval(frameInterval);
    emit clientPanelRate(rate);
    char line[160];
    std::snprintf(line, sizeof line, "client panel %dHz -> video %gHz (%gms, one frame every %lld refresh%s)%s",
                  int(rate), 1000000.0 / double(frameInterval), double(frameInterval) / 1000.0,
                  static_cast<long long>(divisor), divisor != 1 ? "es" : "", divisor > 1 ? " - network ceiling" : "");
    logSetting(line);
}

void RfbProtocol::handleDeviceByte(uint8_t type)
{
    uint8_t value = 0;
    link->stream()->readU8(value);
    if (type == ClientMessage::Orientation) {
        logSetting(std::string("client orientation: ") + (value != 0 ? "portrait" : "landscape"));
        emit clientOrientationReceived(value != 0);
    } else if (type == ClientMessage::Backlight) {
        logSetting("client backlight: " + std::to_string(value) + "%");
        emit clientBacklightReceived(value);
    } else {
        logSetting("client warmth: " + std::to_string(value) + "%");
        emit clientWarmthReceived(value);
    }
}

// ---- Tile checks ----
// The checks vouch for tiles of the picture the session's current encoder believes the client holds.

void RfbProtocol::collectTileChecks(TileChecks &checks)
{
    writer.collectTileChecks(checks, encoderSet ? encoderSet->current() : nullptr, frameImage);
}

bool RfbProtocol::sendTileChecks()
{
    if (!link)
        return false;
    return writer.sendTileChecks(*link->buffer(), encoderSet ? encoderSet->current() : nullptr, frameImage);
}

} // namespace Vymora
