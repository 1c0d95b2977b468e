#pragma once
#include <atomic>
#include <cstdint>

namespace Vymora {

class ClientMessageHandler;
class ClientTextIntake;
class ILink;

// Frames and reads the client's messages off the session's link and hands each to the session, its
// handler. A client's text is taken across as many reads as its bytes take. The session owns the
// reader and calls it on its own thread.
class ClientMessageReader {
public:
    // Messages longer than this drop the link at once.
    static constexpr int64_t kMaxMessageBytes = 8388608;

    enum class Read {
        // No whole message is there yet (wantedBytes says how much is), or the text has more to come.
        Waiting,
        // One message, or the end of a client's text, was handled.
        Handled,
        // The message is too long: the session must drop the link.
        Oversized,
    };

    // All four outlive the reader: the session's link, the intake of the client's texts, the handler
    // and the session's stop.
    ClientMessageReader(ILink &link, ClientTextIntake &text, ClientMessageHandler &handler,
                        const std::atomic<bool> &stop);

    // Reads and handles the next message, or the next part of a client's text.
    Read readMessage();
    // How many bytes the link must hold for the message that was not whole yet; 1 otherwise.
    int64_t wantedBytes() const { return wanted; }

private:
    int64_t messageLength(uint8_t type, int64_t readable);
    void handleMessage(uint8_t type);
    void readSetEncodings();
    void startClientText();
    bool continueClientText();

    ILink &link;
    ClientTextIntake &text;
    ClientMessageHandler &handler;
    const std::atomic<bool> &stop;
    int64_t wanted = 1;
};

} // namespace Vymora
