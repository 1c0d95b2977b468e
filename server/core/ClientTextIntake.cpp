#include "server/core/ClientTextIntake.h"

#include "server/core/ILink.h"
#include "server/core/Log.h"

#include <algorithm>

namespace Vymora {

std::atomic<int64_t> ClientTextIntake::held{0};

ClientTextIntake::~ClientTextIntake()
{
    reset();
}

void ClientTextIntake::begin(uint32_t length, bool wanted)
{
    reset();
    expected = length;
    if (!wanted)
        return;
    int64_t now = held.load();
    while (now + expected <= kMostHeldBytes) {
        if (held.compare_exchange_weak(now, now + expected)) {
            reserved = expected;
            keeping = true;
            bytes.reserve(qsizetype(expected));
            return;
        }
    }
    logErr("client text of %lld bytes dropped: clients' texts already hold %lld of at most %lld bytes",
           static_cast<long long>(expected), static_cast<long long>(now), static_cast<long long>(kMostHeldBytes));
}

bool ClientTextIntake::feed(ILink &link)
{
    char scratch[4096];
    while (received < expected) {
        const int64_t step = std::min(expected - received, kStepBytes);
        int64_t got = 0;
        if (keeping) {
            const qsizetype at = bytes.size();
            bytes.resize(at + qsizetype(step));
            got = std::max<int64_t>(link.read(bytes.data() + at, step), 0);
            bytes.resize(at + qsizetype(got));
        } else {
            got = std::max<int64_t>(link.read(scratch, std::min<int64_t>(step, sizeof scratch)), 0);
        }
        if (got == 0)
            return false;
        received += got;
    }
    return true;
}

void ClientTextIntake::reset()
{
    release();
    bytes = QByteArray();
    expected = 0;
    received = 0;
    keeping = false;
}

void ClientTextIntake::release()
{
    held.fetch_sub(reserved);
    reserved = 0;
}

} // namespace Vymora
