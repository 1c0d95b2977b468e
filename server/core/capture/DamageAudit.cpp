#include "server/core/capture/DamageAudit.h"

#include "server/base/DamageRegion.h"
#include "server/base/MoveList.h"
#include "server/base/RectOps.h"
#include "server/trace/AuditLog.h"
#include "server/trace/FlightRecorder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace Vymora {

namespace {

int32_t moveCount(const MoveList &moves)
{
    return std::clamp(moves.count, 0, MoveList::kMaxMoves);
}

void appendRects(std::string &line, const DamageRegion &region)
{
    for (const Rect &r : region.rects)
        line += ' ' + std::to_string(r.left) + ',' + std::to_string(r.top) + ',' + std::to_string(r.right) + ','
                + std::to_string(r.bottom);
}

bool sameShape(const Image &a, const Image &b)
{
    return a.width == b.width && a.height == b.height && a.format == b.format;
}

} // namespace

bool DamageAudit::enabled()
{
    static const bool on = std::getenv("VY_DAMAGE_AUDIT") != nullptr;
    return on;
}

void DamageAudit::audit(const Image &frame, uint32_t update, const std::vector<Rect> &sent,
                        const std::vector<Rect> &deferred, const MoveList &moves, const DamageRegion &damage)
{
    if (!frame.isNull())
        audit(frame, update, sent, deferred, moves, damage, AuditLog::process());
}

void DamageAudit::audit(const Image &frame, uint32_t update, const std::vector<Rect> &sent,
                        const std::vector<Rect> &deferred, const MoveList &moves, const DamageRegion &damage,
                        AuditLog &log)
{
    if (frame.isNull())
        return;
    if (picture.isNull() || !sameShape(picture, frame)) {
        // From now on the client is taken to hold this frame.
        scratch.tolerance = kTolerance;
        picture.copyFrom(&frame);
        return;
    }
    if (log.isOpen())
        logLeaks(frame, update, sent, deferred, moves, damage, log);
    for (int32_t i = 0; i < moveCount(moves); ++i) {
        const CopyMove &m = moves.moves[i];
        applyMove(m.destination(), m.dx, m.dy);
    }
    const Rect bounds{0, 0, frame.height, frame.width};
    for (const Rect &r : sent) {
        const Rect clipped = r.intersected(bounds);
        if (!clipped.isEmpty())
            picture.copyRect(frame, clipped.left, clipped.top, clipped);
    }
}

void DamageAudit::logLeaks(const Image &frame, uint32_t update, const std::vector<Rect> &sent,
                           const std::vector<Rect> &deferred, const MoveList &moves, const DamageRegion &damage,
                           AuditLog &log)
{
    const DamageRegion diff = diffImages(scratch, &picture, &frame);
    if (diff.isEmpty())
        return;
    DamageRegion covered;
    for (const Rect &r : sent)
        covered.add(r);
    for (const Rect &r : deferred)
        covered.add(r);
    for (int32_t i = 0; i < moveCount(moves); ++i)
        covered.add(moves.moves[i].destination());
    const DamageRegion leaked = subtractRegion(diff, covered);
    if (leaked.isEmpty())
        return;
    const DamageRegion unowned = subtractRegion(leaked, damage);
    std::string line = "t " + std::to_string(FlightRecorder::wallNowNs() / 1000000) + " update "
                       + std::to_string(update) + " leaked " + std::to_string(leaked.rects.size()) + " unowned "
                       + std::to_string(unowned.rects.size()) + " rects";
    appendRects(line, leaked);
    if (!unowned.isEmpty()) {
        line += " unowned-rects";
        appendRects(line, unowned);
    }
    line += '\n';
    log.write(line);
}

void DamageAudit::applyMove(const Rect &destination, int32_t dx, int32_t dy)
{
    const Rect bounds{0, 0, picture.height, picture.width};
    const Rect source{destination.top - dy, destination.left - dx, destination.bottom - dy, destination.right - dx};
    if (destination.isEmpty() || destination.intersected(bounds) != destination
        || source.intersected(bounds) != source)
        return;
    const size_t bpp = size_t(picture.format.bytesPerPixel());
    const size_t rowBytes = picture.rowBytes();
    const size_t bytes = size_t(destination.width()) * bpp;
    uint8_t *pixels = picture.mutableData();
    auto moveRow = [&](int32_t y) {
        std::memmove(pixels + size_t(y) * rowBytes + size_t(destination.left) * bpp,
                     pixels + size_t(y - dy) * rowBytes + size_t(source.left) * bpp, bytes);
    };
    // Rows are moved so that none is overwritten before it was read.
    if (source.top < destination.top) {
        for (int32_t y = destination.bottom - 1; y >= destination.top; --y)
            moveRow(y);
    } else {
        for (int32_t y = destination.top; y < destination.bottom; ++y)
            moveRow(y);
    }
}

} // namespace Vymora
