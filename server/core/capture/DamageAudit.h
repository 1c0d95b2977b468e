#pragma once
#include "server/base/DiffScratch.h"
#include "server/base/Image.h"
#include "server/base/Rect.h"

#include <cstdint>
#include <vector>

namespace Vymora {

class AuditLog;
class DamageRegion;
class MoveList;

// One session's check of its damage tracking: a model of the picture the client should hold, compared
// with every new frame. What changed but was neither sent, deferred nor copied leaked out of the
// damage and is logged.
class DamageAudit {
public:
    static constexpr uint8_t kTolerance = 2;

    // VY_DAMAGE_AUDIT is present (any value, also empty); read once.
    static bool enabled();

    // After an update was written: logs the leaked areas, then brings the model up to date in the
    // client's order (copy moves, then sent rects). damage is the session's damage at this moment.
    // A frame without pixels is skipped; the first frame, or one of another size or format, only
    // becomes the model.
    void audit(const Image &frame, uint32_t update, const std::vector<Rect> &sent,
               const std::vector<Rect> &deferred, const MoveList &moves, const DamageRegion &damage,
               AuditLog &log);
    // The same with the process's log, opened by the first audited frame.
    void audit(const Image &frame, uint32_t update, const std::vector<Rect> &sent,
               const std::vector<Rect> &deferred, const MoveList &moves, const DamageRegion &damage);

    const Image &model() const { return picture; }

private:
    void logLeaks(const Image &frame, uint32_t update, const std::vector<Rect> &sent,
                  const std::vector<Rect> &deferred, const MoveList &moves, const DamageRegion &damage,
                  AuditLog &log);
    void applyMove(const Rect &destination, int32_t dx, int32_t dy);

    Image picture;
    DiffScratch scratch;
};

} // namespace Vymora
