#pragma once
#include <QByteArray>

#include <atomic>
#include <cstdint>

namespace Vymora {

class ILink;

// One session's ClientCutText while it arrives. The text is taken from the link in bounded steps as
// its bytes come, into one buffer that lives until the text is delivered: a client that sends part
// of a large text and stops holds that part once, not the link's copy and a second one. All
// sessions' texts together hold at most kMostHeldBytes; a text that would pass that is read and
// dropped, with a line, so that many clients cannot make the server hold gigabytes.
class ClientTextIntake {
public:
    // Four texts of the largest size a message may have.
    static constexpr int64_t kMostHeldBytes = int64_t(32) << 20;
    // Bytes taken from the link per step: bounds the scratch of a dropped text.
    static constexpr int64_t kStepBytes = int64_t(64) << 10;

    ClientTextIntake() = default;
    ~ClientTextIntake();
    ClientTextIntake(const ClientTextIntake &) = delete;
    ClientTextIntake &operator=(const ClientTextIntake &) = delete;

    // Starts a text of length bytes. A wanted text is kept when the budget allows, otherwise dropped
    // with a line; an unwanted one is dropped quietly.
    void begin(uint32_t length, bool wanted);
    bool active() const { return expected > 0; }
    // Takes what the link holds of the text; true once the text is complete.
    bool feed(ILink &link);
    // True when the completed text was kept: text() holds it until reset().
    bool kept() const { return keeping; }
    const QByteArray &text() const { return bytes; }
    // Ends the text, delivered or not, and gives back what it held.
    void reset();

    // What all sessions' texts hold now.
    static int64_t heldBytes() { return held.load(); }

private:
    void release();

    static std::atomic<int64_t> held;
    QByteArray bytes;
    int64_t expected = 0;
    int64_t received = 0;
    int64_t reserved = 0;
    bool keeping = false;
};

} // namespace Vymora
