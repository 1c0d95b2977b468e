/*
 * Spreads checksums of the encoder's reference picture over successive update marks. Regular
 * updates and idle marks advance one shared cursor through the grid, row by row, so either
 * continues where the other stopped. Regular updates earn tiles by elapsed time; idle marks keep
 * their own clock and progress, and a regular update that carries checks restarts that progress.
 */
#include "server/core/session/TileCheckSweep.h"

#include "server/base/IBuffer.h"
#include "server/base/RfbNumbers.h"
#include "server/core/session/RfbWire.h"
#include "server/encoders/Encoder.h"

#include <algorithm>
#include <cmath>

namespace Vymora {

namespace {

const int maxChecks = int(std::tuple_size<TileChecks>::value);
const double sweepsPerSecond = 2.0;
const int64_t settledIntervalNs = 500000000;

int32_t tilesAcross(int32_t length)
{
    return (length + TileCheckSweep::kTileSide - 1) / TileCheckSweep::kTileSide;
}

int32_t tileCount(int32_t frameWidth, int32_t frameHeight)
{
    return tilesAcross(frameWidth) * tilesAcross(frameHeight);
}

} // namespace

void TileCheckSweep::fill(TileChecks &checks, int count, Encoder *encoder, int32_t frameWidth, int32_t frameHeight)
{
    const int32_t cols = tilesAcross(frameWidth);
    const int32_t n = tileCount(frameWidth, frameHeight);
    for (int i = 0; i < count; ++i) {
        // The wrap also brings a cursor left from a larger frame back into the grid. It needs at
        // least one tile, which both callers ensure.
        const int32_t t = (cursor_ + i) % n;
        const int32_t x = (t % cols) * kTileSide, y = (t / cols) * kTileSide;
        const int32_t w = std::min(kTileSide, frameWidth - x), h = std::min(kTileSide, frameHeight - y);
        checks[size_t(i)] = {uint16_t(x), uint16_t(y), uint16_t(w), uint16_t(h), encoder->referenceCrc(x, y, w, h)};
    }
    cursor_ = (cursor_ + count) % n;
}

int TileCheckSweep::collectTileChecks(TileChecks &checks, Encoder *encoder, int32_t frameWidth, int32_t frameHeight,
                                      int64_t nowNs)
{
    checks.fill(TileCheck());
    if (!encoder || frameWidth <= 0 || frameHeight <= 0)
        return 0;
    const double dt = regularSeen_ ? double(nowNs - lastRegularNs_) / 1e9 : 0.0;
    regularSeen_ = true;
    lastRegularNs_ = nowNs;
    const double budget = carry_ + sweepsPerSecond * tileCount(frameWidth, frameHeight) * dt;
    int count = maxChecks;
    // After a long pause the excess is forgotten, not paid off in a row of full marks.
    if (budget > maxChecks) {
        carry_ = 0;
    } else {
        count = int(std::floor(budget));
        // At 1920x1080 there are 40 tiles: updates 20 ms apart earn 1.6 each, so the first sends
        // one and carries 0.6, the next sends two and carries 0.2.
        carry_ = budget - count;
        if (count == 0)
            return 0;
    }
    fill(checks, count, encoder, frameWidth, frameHeight);
    idleProgress_ = 0;
    return count;
}

int64_t TileCheckSweep::idleMarkDueInNs(bool markInUse, Encoder *encoder, int32_t frameWidth, int32_t frameHeight,
                                        int64_t nowNs) const
{
    if (!markInUse || !encoder || frameWidth <= 0 || frameHeight <= 0)
        return -1;
    if (!idleSeen_)
        return 0;
    const int32_t n = tileCount(frameWidth, frameHeight);
    // With 8 tiles a mark this sweeps in about half a second: 40 tiles take 5 marks, 100 ms apart.
    const int64_t intervalNs = idleProgress_ < n ? int64_t(4e9 / n) : settledIntervalNs;
    return std::max<int64_t>(0, lastIdleNs_ + intervalNs - nowNs);
}

bool TileCheckSweep::sendTileChecks(IBuffer &out, bool markInUse, Encoder *encoder, int32_t frameWidth,
                                    int32_t frameHeight, uint32_t &updateNumber, int64_t nowNs)
{
    if (idleMarkDueInNs(markInUse, encoder, frameWidth, frameHeight, nowNs) != 0)
        return false;
    const int32_t n = tileCount(frameWidth, frameHeight);
    idleSeen_ = true;
    lastIdleNs_ = nowNs;
    // Zero once the sweep is complete: marks still go out every half second, with empty slots and
    // the cursor unmoved.
    const int count = std::max(0, std::min(maxChecks, n - idleProgress_));
    TileChecks checks;
    fill(checks, count, encoder, frameWidth, frameHeight);
    idleProgress_ += count;

    ++updateNumber;
    writeUpdateHeader(out, 1);
    writeMark(out, 0, encoder->wantsWholeFrame(), updateNumber, checks);
    out.flush();
    return true;
}

void TileCheckSweep::writeMark(IBuffer &out, uint16_t laneTiles, bool wholeFrame, uint32_t updateNumber,
                               const TileChecks &checks)
{
    writeRectHeader(out, Rect{}, Encoding::UpdateMark);
    // The flag shares this field with the count, so laneTiles has to stay below 0x8000.
    out.writeU16(uint16_t(laneTiles | (wholeFrame ? kWholeFrameBit : 0))).writeU32(updateNumber);
    for (const TileCheck &c : checks)
        out.writeU16(c.x).writeU16(c.y).writeU16(c.width).writeU16(c.height).writeU32(c.crc);
}

} // namespace Vymora
