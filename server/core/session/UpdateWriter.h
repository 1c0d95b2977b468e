#pragma once
#include "server/base/Image.h"
#include "server/base/PixelFormat.h"
#include "server/base/Rect.h"
#include "server/core/capture/DamageAudit.h"
#include "server/core/session/NamedTileCache.h"
#include "server/core/session/TileCheckSweep.h"
#include "server/core/session/UpdateLists.h"
#include "server/encoders/Encoder.h"

#include <cstdint>
#include <set>
#include <vector>

namespace Vymora {

class ClientEncodingPrefs;
class ColorCache;
class CursorState;
class EncoderSet;
class IBuffer;
class LaneSet;
class MoveList;

// Lays out one FramebufferUpdate of a session from the frame, its damage and the cursor: the choice
// of encoder, the work list and what is deferred, the conversion into the client's format, the
// CopyRects, the update mark, the cursor and pointer rectangles, named tiles and the tiles sent on
// the lanes. The session calls it once per update, on its own thread, and keeps the handshake, the
// client's messages, the frame loop and the resize notice.
class UpdateWriter {
public:
    // What one update is made from, lent by the session for the call. The writer reads the session's
    // state and changes none of it: what the update took from it comes back in the Result.
    struct Job {
        IBuffer *out;
        // The rectangles the update covers; the work list is built from them.
        const std::vector<Rect> &rects;
        // A view of the frame the session holds.
        const Image &frame;
        const DamageRegion &damage;
        const MoveList &moves;
        const CursorState &cursor;
        EncoderSet *encoders;
        const ClientEncodingPrefs &prefs;
        const PixelFormat &clientFormat;
        // The session's translator, which the cursor shares: the conversion's tool, whose tables it
        // builds for the formats asked of it.
        ColorCache &color;
        // The framebuffer size the client was last told, and whether it can be told another.
        int32_t toldWidth;
        int32_t toldHeight;
        bool resizeCapable;
    };

    enum class Outcome {
        // Nothing written: the update stays due with its damage.
        Held,
        // The cursor and pointer alone, or tile checks, went out: the request is answered.
        Answered,
        // A whole update went out; the session finishes its bookkeeping.
        Written,
        // The stream cannot go on: the session must drop the link.
        Dropped,
    };

    struct Result {
        Outcome outcome = Outcome::Held;
        // Bytes of a written update, its tiles on the lanes included.
        int64_t bytes = 0;
        // Rectangles were clipped away: the next update must cover the whole frame.
        bool fullRefreshOwed = false;
        // What the update took from the session, whichever way it ended: the cursor's shape went
        // out; the moves went out, as CopyRects or as pixels.
        bool cursorWritten = false;
        bool movesTaken = false;
        // After a written update: what is still owed, the rectangles deferred to the next one and the
        // changes outside the rectangles the update covered, in the order the damage takes them. It
        // lives in the writer until its next update.
        const std::vector<Rect> *owed = nullptr;

        // Applies what the update took to the session's state it was written from.
        void applyTo(DamageRegion &damage, MoveList &moves, CursorState &cursor) const;
    };

    // Both outlive the writer: the client's encodings (which it reads for the pointer) and the
    // session's lanes.
    UpdateWriter(const std::set<int32_t> &encodingSet, LaneSet &lanes);

    Result write(const Job &job);

    // Whether the cursor or a pointer position must go out at the next update.
    static bool cursorDue(const CursorState &cursor);
    bool pointerDue() const;
    // Rectangles of the last update that did not fit its 150; they go out with the next one.
    bool deferredPending() const { return deferredPending_; }
    uint32_t updateNumber() const { return updateNumber_; }
    // The frame-sized images a client in a pixel format of its own (or a colour filter) leaves between
    // updates: the frame in the client's format and the filter's copy. Dropped, the next update that
    // converts makes them again, as after a resize.
    bool holdsConvertedFrame() const;
    void dropConvertedFrame();

    // A pointer position for the next update, replacing any earlier pending one.
    void queuePointer(uint16_t x, uint16_t y);
    void setNamedTilesEnabled(bool enabled) { namedTilesEnabled = enabled; }
    void setUpdateMarkEnabled(bool enabled) { updateMarkEnabled = enabled; }
    // The client's tiles were drawn in a format it no longer uses.
    void forgetNamedTiles() { namedTiles.forgetTiles(); }

    // A tile-check update of its own when one is due; false when nothing was sent.
    bool sendTileChecks(IBuffer &out, Encoder *encoder, const Image &frame);
    // Nanoseconds until the next idle update is due: 0 when due now, -1 when none will be.
    int64_t idleMarkDueInNs(Encoder *encoder, const Image &frame) const;

private:
    // The session's steps of the same names hand on to these three; nothing else of it calls them.
    friend class RfbProtocol;

    // Fills the rectangle of the target in the client format; matrixCopy holds the source's copy
    // while the colour matrix changes it.
    static void prepareFrame(const Image &source, Image &target, const Rect &rect, Image &matrixCopy,
                             const PixelFormat &clientFormat, ColorCache &color);
    // The checks vouch for tiles of the picture the current encoder believes the client holds.
    void collectTileChecks(TileChecks &checks, Encoder *encoder, const Image &frame);
    // Sends the tiles with their payloads (parallel lists) on the lanes, adding the bytes sent there.
    bool packLanePayloads(const std::vector<Rect> &rects, const std::vector<Encoder::TilePayload> &payloads,
                          uint32_t number, int64_t &bytes);
    // The cursor shape and the pointer position rectangles, each only when asked for and still due.
    void writeCursorAndPointer(IBuffer *out, const CursorState &cursor, bool cursorRect, bool pointer);

    static bool coversPastFrame(const Job &job);
    static Job onCanvas(const Job &job, Image &canvas);
    Result writeUpdate(const Job &job);
    Result writeWithoutPixels(const Job &job, bool cursor, bool pointer);
    static Encoder *chooseEncoder(const Job &job);
    void takeMoves();
    void keepMovesInsideToldSize(const Job &job, std::vector<Rect> &work, Encoder *encoder);
    void buildWorkList(const Job &job, Encoder *encoder);
    void clipWorkList(const Job &job, std::vector<Rect> &work);
    void noteClipped(const Image &frame, size_t dropped);
    const Image *imageToEncode(const Job &job, Encoder *encoder);
    static int64_t noteMoves(const MoveList &moves, Encoder *encoder);
    bool lookUpNamedTiles(const Job &job, Encoder *encoder, const Image *image);
    bool encodeTileSet(Encoder *encoder, const Image *image, bool named);
    static void writeMoves(IBuffer *out, const MoveList &moves);
    void writeUpdateMark(IBuffer *out, const Image &frame, Encoder *encoder, uint16_t laneTiles);
    bool laneModeFor(Encoder *encoder, size_t tileCount, bool named) const;
    bool sendTilesOnLanes(int64_t &laneBytes);
    bool writeWorkRects(IBuffer *out, Encoder *encoder, const Image *image, bool named);
    void markNamedTiles();
    void inspectUpdate(const Job &job, Encoder *encoder);
    void keepOwed(const Job &job, int64_t movedArea);

    const std::set<int32_t> &encodingSet;
    LaneSet &lanes;
    // The lists every update reuses.
    UpdateLists lists;
    // Frame pixels in the client format, kept between updates, and the bounding box of the rects
    // converted for the last update.
    Image convertedImage;
    Rect convertRect;
    // Set when the current update clipped rectangles away, wrote the cursor or took the moves; handed
    // to the session with its result.
    bool fullRefreshOwed = false;
    bool cursorWritten = false;
    bool movesTaken = false;
    bool namedTilesEnabled = false;
    // The tiles the client holds by name, and how the tiles of the current update went.
    NamedTileCache namedTiles;
    int64_t tilesSentNew = 0;
    int64_t tilesSentByName = 0;
    bool updateMarkEnabled = false;
    // The update mark's walk of tile checks over the frame.
    TileCheckSweep tileSweep;
    // A pointer position waiting for the next update, and the last one written.
    bool pointerPending = false;
    uint16_t pendingX = 0;
    uint16_t pendingY = 0;
    uint16_t sentX = 0;
    uint16_t sentY = 0;
    // Number of the last update written; the first is 1.
    uint32_t updateNumber_ = 0;
    bool deferredPending_ = false;
    bool toldClipLogged = false;
    // Rects clipped to the framebuffer since a size switch began; said in one line when it ends.
    size_t clippedInRun = 0;
    int32_t clippedWidth = 0;
    int32_t clippedHeight = 0;
    // What the client should hold, checked against every frame under VY_DAMAGE_AUDIT.
    DamageAudit damageAudit;
};

} // namespace Vymora
