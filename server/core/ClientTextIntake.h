#pragma once
#include "server/core/SteadyClock.h"

#include <QByteArray>

#include <atomic>
#include <cstdint>

namespace Vymora {

class ILink;

// One session's ClientCutText while it arrives. The text is taken from the link in bounded steps as
// its bytes come, into one buffer that lives until the text is delivered: a client that sends part
// of a large text and stops holds that part once, not the link's copy and a second one.
//
// All sessions' texts together hold at most kMostHeldBytes, counted as their bytes arrive, never
// from the length a header announces: a client that announces a large text and sends nothing holds
// nothing. Texts larger than kOrdinaryBytes leave kRoomBytes of that to ordinary ones, so that clients
// holding large texts cannot keep another client's ordinary copy off the clipboard. A text that would
// pass its limit, or that is still incomplete kMostTextNs after its header, is dropped with a line:
// what it held is given back and the rest of its bytes are read and discarded.
class ClientTextIntake {
public:
    // Four texts of the largest size a message may have.
    static constexpr int64_t kMostHeldBytes = int64_t(32) << 20;
    static constexpr int64_t kOrdinaryBytes = int64_t(1) << 20;
    // Eight ordinary texts at once, whatever the large ones hold.
    static constexpr int64_t kRoomBytes = int64_t(8) << 20;
    // Bytes taken from the link per step: bounds the scratch of a dropped text.
    static constexpr int64_t kStepBytes = int64_t(64) << 10;
    // An 8 MiB text still arrives in time at 150 KB/s.
    static constexpr int64_t kMostTextNs = int64_t(60) * 1000 * 1000 * 1000;

    explicit ClientTextIntake(SteadyClockNs clock = steadyNowNs) : clock(clock) {}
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
    // True when the completed text was kept: text() holds it until reset().
    bool kept() const { return keeping; }
    const QByteArray &text() const { return bytes; }
    // Hands the kept text over and ends it, giving back what it held: the text's bytes are the
    // receiver's alone from here, and go as soon as it has converted them.
    QByteArray takeText();
    // Ends the text, delivered or not, and gives back what it held.
    void reset();

    // What all sessions' texts hold now.
    static int64_t heldBytes() { return held.load(); }

private:
    // Counts n more bytes against the text's limit; false, having dropped the text, when they do not fit.
    bool hold(int64_t n);
    void drop();
    void release();

    static std::atomic<int64_t> held;
    SteadyClockNs clock;
    QByteArray bytes;
    int64_t expected = 0;
    int64_t received = 0;
    int64_t reserved = 0;
    int64_t startedNs = 0;
    bool keeping = false;
};

} // namespace Vymora
