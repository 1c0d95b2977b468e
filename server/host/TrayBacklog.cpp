#include "server/host/TrayBacklog.h"

#include <algorithm>

namespace Vymora {

void TrayBacklog::wrote(qint64 bytes, Origin origin)
{
    if (bytes <= 0)
        return;
    if (runs_.empty() || runs_.back().origin != origin)
        runs_.push_back({origin, 0});
    runs_.back().bytes += bytes;
    total_ += bytes;
    unread_[index(origin)] += bytes;
}

bool TrayBacklog::settle(qint64 held)
{
    qint64 left = total_ - std::max<qint64>(held, 0);
    if (left <= 0)
        return false;
    while (left > 0 && !runs_.empty()) {
        Run &oldest = runs_.front();
        const qint64 n = std::min(oldest.bytes, left);
        oldest.bytes -= n;
        unread_[index(oldest.origin)] -= n;
        total_ -= n;
        left -= n;
        if (oldest.bytes == 0)
            runs_.pop_front();
    }
    return true;
}

} // namespace Vymora
