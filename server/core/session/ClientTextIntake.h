#pragma once
#include "server/base/SteadyClock.h"
#include "server/core/session/ClientTextHash.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace Vymora {

class ILink;

// One session's ClientCutText while it arrives. The text is taken from the link in bounded steps as
// its bytes come, into one buffer that lives until the text is delivered: a client that sends part
// of a large text and stops holds that part once, not the link's copy and a second one.
//
// All sessions' texts together hold at most kMostHeldBytes, counted as their bytes arrive, never
// from the length a header announces: a client that announces a large text and sends nothing holds
// nothing. Texts larger than kOrdinaryBytes leave kRoomBytes of that to ordinary ones. An ordinary
// text that finds the budget spent takes the room of other sessions' unfinished texts, the longest
// under way first, which are dropped with a line: however many clients hold texts they do not
// finish, a client's ordinary copy still reaches the clipboard. A large text that would pass its
// limit, or any text still incomplete kMostTextNs after its header, is dropped with a line. What a
// dropped text held is given back and the rest of its bytes are read and discarded.
//
// Threads: each intake belongs to its session's thread; another session's thread may only drop its
// unfinished text, under the intake's own lock.
class ClientTextIntake {
public:
    // Four texts of the largest size a message may have.
    static constexpr int64_t kMostHeldBytes = int64_t(32) << 20;
    static constexpr int64_t kOrdinaryBytes = int64_t(1) << 20;
    // Eight ordinary texts at once, whatever the large ones hold.
    static constexpr int64_t kRoomBytes = int64_t(8) << 20;
    // Bytes taken from the link per step. A dropped text's bytes are read into a fixed 4096-byte
    // scratch, at most that many at a time.
    static constexpr int64_t kStepBytes = int64_t(64) << 10;
    // An 8 MiB text still arrives in time at 150 KB/s.
    static constexpr int64_t kMostTextNs = int64_t(60) * 1000 * 1000 * 1000;

    explicit ClientTextIntake(SteadyClockNs clock = steadyNowNs);
    ~ClientTextIntake();
    ClientTextIntake(const ClientTextIntake &) = delete;
    ClientTextIntake &operator=(const ClientTextIntake &) = delete;

    // Starts a text of length bytes. A wanted text is kept while the budget allows; an unwanted one
    // is dropped quietly.
    void begin(uint32_t length, bool wanted);
    bool active() const { return expected > received; }
    // Takes what the link holds of the text, until stop is set (the session is ending: a client that
    // keeps sending would keep it here); true once the text is complete.
    bool feed(ILink &link, const std::atomic<bool> *stop = nullptr);
    // Drops a kept text that has taken longer than kMostTextNs; true when it did.
    bool expire();
    // Where the completed text stands among all sessions' texts by the moment its last byte was
    // read: a later text has a larger number.
    uint64_t arrival() const { return arrivedAs; }
    // Nanoseconds until expire() drops the kept text under way: 0 when it would now, -1 when there is
    // none. A session with nothing else to do sleeps no longer than this.
    int64_t expiresInNs() const;
    // The ClientTextHash of the completed kept text, taken as its bytes arrived.
    size_t hash() const { return completedHash; }
    // True when the completed text was kept: text() holds it until reset().
    bool kept() const { return keeping.load(); }
    const std::string &text() const { return bytes; }
    // Hands the kept text over and ends it, giving back what it held: the text's bytes are the
    // receiver's alone from here, moved rather than copied, and go once it has written them.
    std::string takeText();
    // Ends the text, delivered or not, and gives back what it held.
    void reset();

    // What all sessions' texts hold now.
    static int64_t heldBytes();

private:
    struct Pool;
    static Pool &pool();

    static uint64_t nextArrival();
    // Counts n more bytes against the text's limit; false, having dropped the text, when they do not fit.
    bool hold(int64_t n);
    // Under the pool's lock: drops other sessions' unfinished texts, the longest under way first,
    // until n more bytes fit below limit or none is left.
    void makeRoom(int64_t n, int64_t limit);
    // Under the pool's lock: drops this text, taken from another session's thread; false when its own
    // thread is taking bytes into it right now, or it holds nothing, or it is complete.
    bool evict();
    // Where the next step of at most step bytes goes.
    char *room(int64_t step);
    // Gives back n of the bytes counted for the text.
    void giveBack(int64_t n);
    void drop();
    void release();

    SteadyClockNs clock;
    // Guards bytes, keeping and received against an eviction; taken by the owner wherever it changes them.
    std::mutex own;
    // Room for the whole announced length is reserved at the first step: address space only, which
    // holds no memory until the bytes arrive, and the text is never moved while it grows. A large
    // text takes the spare buffer of an earlier one when there is one.
    std::string bytes;
    int64_t expected = 0;
    int64_t received = 0;
    int64_t startedNs = 0;
    uint64_t arrivedAs = 0;
    // The kept text's blocks hashed so far, under own.
    ClientTextHash hashing;
    size_t completedHash = 0;
    std::atomic<bool> keeping{false};
    // Guarded by the pool's lock: what the text holds, and when it began among all texts.
    int64_t reserved = 0;
    uint64_t order = 0;
};

} // namespace Vymora
