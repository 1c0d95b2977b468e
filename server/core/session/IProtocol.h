#pragma once
#include "server/base/DamageRegion.h"
#include "server/base/Image.h"
#include "server/base/MoveList.h"
#include "server/base/PixelFormat.h"
#include "server/base/Rect.h"
#include "server/base/WakeEvent.h"
#include "server/core/capture/CaptureContext.h"
#include "server/core/capture/CaptureSubscriber.h"
#include "server/core/capture/FrameRef.h"
#include "server/core/session/CursorState.h"
#include "server/encoders/ClientEncodingPrefs.h"
#include "server/encoders/ColorCache.h"
#include "server/encoders/EncoderSet.h"

#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace Vymora {

// The client-facing state that any session protocol needs: the client's pixel format and encodings,
// the damage waiting for the next update, the capture subscription and the task queue through which
// other threads reach the session.
class IProtocol : public QObject {
    Q_OBJECT
public:
    explicit IProtocol(CaptureContext *capture, QObject *parent = nullptr);
    ~IProtocol() override;

    // Writes one update from the list (which it may replace), or nothing.
    virtual void sendUpdate(std::vector<Rect> &rects) = 0;

    // Set by the Server from the main thread; every wait and loop of the session checks it.
    std::atomic<bool> stopRequested{false};
    // The client listed a cursor pseudo-encoding; read by the Server's cursor and pointer broadcasts.
    std::atomic<bool> cursorCapable{false};

signals:
    void disconnected();

public slots:
    void onDisconnected();

protected:
    CaptureContext *capture;
    PixelFormat clientFormat;
    std::vector<int32_t> encodings;
    std::set<int32_t> encodingSet;
    std::unique_ptr<EncoderSet> encoderSet;
    ClientEncodingPrefs prefs;
    bool updateRequested = false;
    bool updateOpen = false;
    bool incremental = false;
    Rect request;
    // A client's request is pending: the next one joins it rather than replacing it.
    bool requestOwed = false;
    bool resizePending = false;
    int32_t resizeWidth = 0;
    int32_t resizeHeight = 0;
    // The session's translator, shared by the frame conversion and the cursor.
    ColorCache sessionColor;
    CursorState cursor;
    bool fullRefreshPending = false;
    // A view of the held frame: its size and format, its pixels borrowed.
    Image frameImage;
    // The session thread sleeps on it (beside its client's bytes) when it has nothing to do; whatever
    // gives it work sets it: a frame it asked for, a posted task, a stop.
    WakeEvent sessionWake;
    CaptureSubscriber subscriber;
    FrameRef frame;
    DamageRegion damage;
    // Wall-clock publish time (ns) of the frame that first left damage pending; 0 when none is.
    int64_t damageSinceNs = 0;
    MoveList moves;
    bool copyRectEnabled = false;
    bool isDisconnected = false;
    int32_t sessionMergePercent = 35;
    std::mutex taskMutex;
    std::vector<std::function<void()>> tasks;
};

} // namespace Vymora
