#pragma once
#include "server/base/LineAllowance.h"
#include "server/core/link/ILink.h"
#include "server/core/link/LaneSet.h"
#include "server/core/session/ClientHandshake.h"
#include "server/core/session/ClientMessageHandler.h"
#include "server/core/session/ClientMessageReader.h"
#include "server/core/session/ClientTextHash.h"
#include "server/core/session/ClientTextIntake.h"
#include "server/core/session/Clip.h"
#include "server/core/session/IProtocol.h"
#include "server/core/session/ScratchGiveBack.h"
#include "server/core/session/SendWindow.h"
#include "server/core/session/TileCheckSweep.h"
#include "server/core/session/UpdateWriter.h"
#include "server/platform/InputMapper.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vymora {

class ILink;
class Server;

// One client connection for its whole life: it owns the handshake (ClientHandshake), the reading of
// the client's messages (ClientMessageReader, which hands each to the session) and the update's
// layout (UpdateWriter), and runs the setup wait, the frame loop and the relay of cursor, pointer
// and clipboard. Runs on its session thread, except the constructor (main thread) and postTask (any
// thread).
class RfbProtocol : public IProtocol, private ClientMessageHandler {
    Q_OBJECT
public:
    RfbProtocol(ILink *link, Server *server, CaptureContext *capture, QObject *parent = nullptr);
    ~RfbProtocol() override;

    void run();
    void close();
    void postTask(std::function<void()> task);
    void runTasks();
    // Ends the session's sleep (any thread): it has something to do.
    void wake();
    // The frame loop's sleeps with nothing to do so far: all that ended, those of them that ran out
    // their whole safety net, and whether the session is in one now. Any thread may read them.
    struct IdleSleeps {
        uint64_t ended = 0;
        uint64_t timedOut = 0;
        bool asleep = false;
    };
    IdleSleeps idleSleeps() const;
    // Whether the session holds more than it keeps between updates: its encoders' scratch past their
    // kept parts, the frame converted into the client's format. Session thread.
    bool holdsSpareScratch() const;
    void sendResolution(int32_t width, int32_t height);
    void setFrameInterval(int64_t intervalUs);
    void sendBacklight(uint8_t level);
    void sendWarmth(uint8_t level);
    // Broadcast tasks of the cursor, pointer and clipboard relay.
    void sendCursor(const Image &image, const std::vector<uint8_t> &mask, int32_t hotX, int32_t hotY, uint64_t key,
                    bool force);
    void sendPointerPos(uint16_t x, uint16_t y);
    void sendClip(const QString &text);
    // Replaces the input front; for callers that run the session with their own simulator.
    void setInputMapper(std::unique_ptr<InputMapper> mapper) { input = std::move(mapper); }

    void sendUpdate(std::vector<Rect> &rects) override;

signals:
    void clientSetupComplete();
    void clientBacklightReceived(int level);
    void clientWarmthReceived(int level);
    void clientOrientationReceived(bool isPortrait);
    void clientPanelRate(int hz);

private:
    bool alive() const;
    bool handshake();
    // The handshake is over and the ServerInit went out.
    bool ready() const;
    // The capture's frame size, waiting a while for a capture that is being restarted.
    bool readCaptureSize(int32_t &width, int32_t &height);
    void setupWait();
    void frameLoop(bool push);
    ILink::Woken waitForWork(bool frames, int ms);
    // Gives back what a large update left once that is due, then sleeps until work comes or timed
    // work falls due.
    void sleepIdle(bool updatesDue);
    void giveBackSpareScratch();
    static int sleepUntilDueMs(int64_t dueNs);
    int idleSleepMs(bool updatesDue) const;
    void readClientMessages();
    bool sendDueUpdate();
    bool processMessage();
    void dropLink();

    // The client's messages, as the reader hands them on (RfbProtocolMessages.cpp).
    void applyPixelFormat(PixelFormat format) override;
    void handleSetEncodings(std::vector<int32_t> listed) override;
    void applyEncodings();
    void handleKeyEvent(uint32_t keysym, bool down) override;
    void handlePointerEvent(uint8_t mask, uint16_t x, uint16_t y) override;
    void handleClientText(std::string bytes, uint64_t arrival, size_t hash) override;
    void deliverDebugReport(const QString &text);
    bool isLastClientText(const QString &text) const;
    void handlePanelRate(uint8_t rate) override;
    void logSetting(std::string line);
    void handleDeviceByte(uint8_t type, uint8_t value) override;
    void sendLevel(uint8_t type, uint8_t level);
    void readInputGeometry(bool all);

    // The update path: frames and damage from the capture hub, the resize notice and the send window.
    // The update itself is laid out by the UpdateWriter.
    bool fetchFrame();
    void collectDamage(std::vector<Rect> &list, bool incrementalRequest);
    void writeUpdateHeader(IBuffer *out, int count);
    bool checkSendWindow();
    bool sendTileChecks();
    static void clearScratchRects(std::vector<Rect> &rects);
    // Something must go out at the next update even when the screen stays still.
    bool updateWorkPending() const;
    bool owedInRequest() const;
    // A FramebufferUpdateRequest, merged into the one pending when that was not answered yet.
    void takeRequest(bool incrementalRequest, const Rect &area) override;
    Rect meantArea(const Rect &area);
    // The size told so far becomes a former one: a resize notice is going out.
    void rememberFormerSize();
    // An update, a notice or the cursor and pointer alone went out for the pending request.
    void answerRequest();
    bool cursorDue() const;
    bool pointerDue() const;
    bool resizeCapable() const;
    // True when width x height is the size the client was last told, or is about to be told.
    bool announced(int32_t width, int32_t height) const;
    bool notifyResize(IBuffer *out);
    // The update's rectangles become the whole frame (and the client's whole framebuffer).
    void coverWholeFrame(std::vector<Rect> &rects);
    // The age, the marks and the send window's sample of an update the writer wrote.
    void finishUpdate(int64_t bytes);

    // Tile lanes: extra connections that carry the tiles of tile-set updates.
    void offerLanes();
    void onLanesOpened(uint8_t opened) override;
    // Makes lanes that arrived since the client's report carry tiles.
    void joinArrivedLanes();
    // False, with the link dropped, once a lane has died.
    bool lanesHealthy();
    void closeLanes();

    // ---- Steps of the update with no caller ----
    // The update's steps keep their names on the session too: each hands on to the writer, which runs
    // them itself, so nothing calls these. They are kept together here (RfbProtocolUpdate.cpp).
    // matrixCopy holds the source's copy while the colour matrix changes it.
    void prepareFrame(const Image &source, Image &target, const Rect &rect, Image &matrixCopy);
    void collectTileChecks(TileChecks &checks);
    bool packLanePayloads(const std::vector<Rect> &rects, const std::vector<Encoder::TilePayload> &payloads,
                          uint32_t number, int64_t &bytes);
    // ---- End of the steps with no caller ----

    ILink *link = nullptr;
    std::unique_ptr<ILink> linkOwner;
    Server *server = nullptr;
    std::unique_ptr<InputMapper> input;
    std::unique_ptr<Clip> clip;
    // The ClientCutText being received, across as many steps of the loop as its bytes take.
    ClientTextIntake textIntake;
    // The last text the client copied, as the length and hash of its bytes: the one text not to send
    // it back.
    size_t lastClientTextLength = 0;
    size_t lastClientTextHash = ClientTextHash::of(nullptr, 0);
    struct InputGeometry {
        double scale = -1.0;
        int32_t sourceWidth = 0;
        int32_t sourceHeight = 0;
        int32_t left = INT_MIN, top = INT_MIN, right = INT_MIN, bottom = INT_MIN;
    } inputGeometry;
    std::unique_ptr<ClientHandshake> greeting;
    std::unique_ptr<ClientMessageReader> reader;
    int64_t frameInterval = 16000;
    SendWindow sendWindow;
    int64_t sendWaitUs = 0;
    int64_t idleWaitUs = 0;
    ScratchGiveBack scratchGiveBack;
    // A frame was taken but the send window has held its update back so far.
    bool frameUnsent = false;
    std::atomic<uint64_t> sleepsEnded{0};
    std::atomic<uint64_t> sleepsTimedOut{0};
    std::atomic<bool> sleeping{false};
    // The framebuffer size the client was last told (ServerInit or a resize notice).
    int32_t toldWidth = 0;
    int32_t toldHeight = 0;
    // The wholes of the sizes told before the last resize notice, oldest first, that the client may not
    // have read past: quick changes can leave it several notices behind. One goes once the client asks
    // for an area that only a later size holds.
    std::vector<Rect> formerWholes;
    // A client chooses how often it sends its settings (two bytes each).
    LineAllowance settingLineAllowance{"setting lines"};
    LaneSet lanes;
    // The token offered with the lanes; 0 while none was offered.
    uint64_t laneToken = 0;
    // The lanes the client reported opening while some of them have yet to arrive; 0 otherwise.
    uint8_t lanesReported = 0;
    // Lays out every update of the session; it reads the client's encodings and sends on the lanes.
    UpdateWriter writer{encodingSet, lanes};
};

} // namespace Vymora
