#include "server/core/session/ClientTextIntake.h"

#include "server/base/Log.h"
#include "server/base/SpareBytes.h"
#include "server/core/link/ILink.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace Vymora {

struct ClientTextIntake::Pool {
    std::mutex mutex;
    int64_t held = 0;
    uint64_t begun = 0;
    // Every intake alive, so that an ordinary text can find the texts whose room it may take.
    std::vector<ClientTextIntake *> intakes;
};

// Never destroyed: sessions may still end while the process exits.
ClientTextIntake::Pool &ClientTextIntake::pool()
{
    static Pool *const shared = new Pool;
    return *shared;
}

ClientTextIntake::ClientTextIntake(SteadyClockNs clock) : clock(clock)
{
    std::lock_guard<std::mutex> lock(pool().mutex);
    pool().intakes.push_back(this);
}

ClientTextIntake::~ClientTextIntake()
{
    reset();
    std::lock_guard<std::mutex> lock(pool().mutex);
    auto &intakes = pool().intakes;
    intakes.erase(std::find(intakes.begin(), intakes.end(), this));
}

int64_t ClientTextIntake::heldBytes()
{
    std::lock_guard<std::mutex> lock(pool().mutex);
    return pool().held;
}

void ClientTextIntake::begin(uint32_t length, bool wanted)
{
    reset();
    {
        std::lock_guard<std::mutex> lock(own);
        expected = length;
        keeping = wanted;
    }
    startedNs = clock();
    std::lock_guard<std::mutex> lock(pool().mutex);
    order = ++pool().begun;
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
            std::unique_lock<std::mutex> lock(own);
            if (keeping) {
                got = std::max<int64_t>(link.read(room(step), step), 0);
                // Under the lock: no eviction gives the step back meanwhile.
                giveBack(step - got);
            } else {
                // Taken for another text since: whatever is still counted for this one goes back.
                lock.unlock();
                release();
            }
        }
        if (got == 0 && !keeping)
            got = std::max<int64_t>(link.read(scratch, std::min<int64_t>(step, sizeof scratch)), 0);
        if (got == 0)
            return false;
        std::lock_guard<std::mutex> lock(own);
        received += got;
        if (keeping)
            hashing.extend(bytes.data(), size_t(received));
    }
    arrivedAs = nextArrival();
    std::lock_guard<std::mutex> lock(own);
    if (keeping) {
        bytes.resize(size_t(received));
        completedHash = hashing.finish(bytes.data(), bytes.size());
    }
    return true;
}

// Under the lock, while keeping: the text's bytes so far are bytes[0, received). A spare buffer is
// written over as it is, without being cleared first; a new one grows as the bytes arrive.
char *ClientTextIntake::room(int64_t step)
{
    if (bytes.capacity() < size_t(expected)) {
        std::string spare = SpareBytes::take(size_t(expected));
        if (spare.capacity() >= size_t(expected))
            bytes = std::move(spare);
        else
            bytes.reserve(size_t(expected));
    }
    if (bytes.size() < size_t(received + step))
        bytes.resize(size_t(received + step));
    return &bytes[size_t(received)];
}

// Taken right after a text's last byte was read, so that the order of the numbers is the order in
// which the texts were complete, whichever session converts or hands its text on first.
uint64_t ClientTextIntake::nextArrival()
{
    static std::atomic<uint64_t> arrived{0};
    return ++arrived;
}

bool ClientTextIntake::hold(int64_t n)
{
    const bool ordinary = expected <= kOrdinaryBytes;
    const int64_t limit = ordinary ? kMostHeldBytes : kMostHeldBytes - kRoomBytes;
    std::unique_lock<std::mutex> lock(pool().mutex);
    if (ordinary && pool().held + n > limit)
        makeRoom(n, limit);
    const int64_t now = pool().held;
    if (now + n <= limit) {
        pool().held += n;
        reserved += n;
        return true;
    }
    lock.unlock();
    logErr("client text of %lld bytes dropped: clients' texts already hold %lld of at most %lld bytes",
           static_cast<long long>(expected), static_cast<long long>(now), static_cast<long long>(limit));
    drop();
    return false;
}

// The longest under way goes first: a client that stalls its text is likelier there than one whose
// text is still coming.
void ClientTextIntake::makeRoom(int64_t n, int64_t limit)
{
    std::vector<ClientTextIntake *> holders;
    for (ClientTextIntake *other : pool().intakes) {
        if (other != this && other->reserved > 0)
            holders.push_back(other);
    }
    std::sort(holders.begin(), holders.end(),
              [](const ClientTextIntake *a, const ClientTextIntake *b) { return a->order < b->order; });
    for (ClientTextIntake *other : holders) {
        if (pool().held + n <= limit)
            return;
        other->evict();
    }
}

// try_lock: the owner may hold its lock while it waits for the pool's, which the caller holds.
bool ClientTextIntake::evict()
{
    std::unique_lock<std::mutex> lock(own, std::try_to_lock);
    if (!lock.owns_lock() || !keeping || received >= expected)
        return false;
    logErr("client text of %lld bytes dropped: its %lld bytes made room for another client's text",
           static_cast<long long>(expected), static_cast<long long>(reserved));
    keeping = false;
    std::string().swap(bytes);
    pool().held -= reserved;
    reserved = 0;
    return true;
}

void ClientTextIntake::giveBack(int64_t n)
{
    if (n <= 0)
        return;
    std::lock_guard<std::mutex> lock(pool().mutex);
    pool().held -= n;
    reserved -= n;
}

bool ClientTextIntake::expire()
{
    if (!keeping || !active() || clock() - startedNs <= kMostTextNs)
        return false;
    {
        std::lock_guard<std::mutex> lock(own);
        if (!keeping)
            return false;
        keeping = false;
        std::string().swap(bytes);
    }
    release();
    logErr("client text of %lld bytes dropped: %lld bytes arrived in %lld s", static_cast<long long>(expected),
           static_cast<long long>(received), static_cast<long long>(kMostTextNs / 1000000000));
    return true;
}

int64_t ClientTextIntake::expiresInNs() const
{
    if (!keeping || !active())
        return -1;
    return std::max<int64_t>(0, startedNs + kMostTextNs + 1 - clock());
}

// The rest of the text is still read, to find the next message.
void ClientTextIntake::drop()
{
    {
        std::lock_guard<std::mutex> lock(own);
        std::string().swap(bytes);
        keeping = false;
    }
    release();
}

std::string ClientTextIntake::takeText()
{
    std::string taken;
    {
        std::lock_guard<std::mutex> lock(own);
        taken = std::move(bytes);
    }
    reset();
    return taken;
}

void ClientTextIntake::reset()
{
    drop();
    std::lock_guard<std::mutex> lock(own);
    expected = 0;
    received = 0;
    hashing = ClientTextHash();
}

void ClientTextIntake::release()
{
    std::lock_guard<std::mutex> lock(pool().mutex);
    pool().held -= reserved;
    reserved = 0;
}

} // namespace Vymora
