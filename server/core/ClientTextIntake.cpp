#include "server/core/ClientTextIntake.h"

#include "server/core/ILink.h"
#include "server/core/Log.h"

#include <algorithm>
#include <utility>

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
    keeping = wanted;
    startedNs = clock();
}

bool ClientTextIntake::feed(ILink &link, const std::atomic<bool> *stop)
{
    char scratch[4096];
    while (received < expected) {
        if (stop && stop->load())
            return false;
        const int64_t step = std::min({expected - received, kStepBytes, link.bytesAvailable()});
        if (step <= 0)
            return false;
        int64_t got = 0;
        if (keeping && hold(step)) {
            const qsizetype at = bytes.size();
            bytes.resize(at + qsizetype(step));
            got = std::max<int64_t>(link.read(bytes.data() + at, step), 0);
            bytes.resize(at + qsizetype(got));
            held.fetch_sub(step - got);
            reserved -= step - got;
        } else {
            got = std::max<int64_t>(link.read(scratch, std::min<int64_t>(step, sizeof scratch)), 0);
        }
        if (got == 0)
            return false;
        received += got;
    }
    return true;
}

bool ClientTextIntake::hold(int64_t n)
{
    const int64_t limit = expected > kOrdinaryBytes ? kMostHeldBytes - kRoomBytes : kMostHeldBytes;
    int64_t now = held.load();
    while (now + n <= limit) {
        if (held.compare_exchange_weak(now, now + n)) {
            reserved += n;
            return true;
        }
    }
    logErr("client text of %lld bytes dropped: clients' texts already hold %lld of at most %lld bytes",
           static_cast<long long>(expected), static_cast<long long>(now), static_cast<long long>(limit));
    drop();
    return false;
}

bool ClientTextIntake::expire()
{
    if (!keeping || !active() || clock() - startedNs <= kMostTextNs)
        return false;
    logErr("client text of %lld bytes dropped: %lld bytes arrived in %lld s", static_cast<long long>(expected),
           static_cast<long long>(received), static_cast<long long>(kMostTextNs / 1000000000));
    drop();
    return true;
}

// The rest of the text is still read, to find the next message.
void ClientTextIntake::drop()
{
    release();
    bytes = QByteArray();
    keeping = false;
}

QByteArray ClientTextIntake::takeText()
{
    QByteArray taken = std::move(bytes);
    reset();
    return taken;
}

void ClientTextIntake::reset()
{
    drop();
    expected = 0;
    received = 0;
}

void ClientTextIntake::release()
{
    held.fetch_sub(reserved);
    reserved = 0;
}

} // namespace Vymora
