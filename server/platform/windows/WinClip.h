#pragma once
#include "common/windows/HandleOwner.h"
#include "server/platform/SysClip.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace Vymora {

// The Windows clipboard as SysClip. A monitor thread owns a message-only window registered as a
// clipboard format listener; when no such window can be made it polls the clipboard sequence number
// every 250 ms instead, with a message-only window of the system's "STATIC" class to write with:
// Windows refuses data from an opening that names no window, once that opening has emptied the
// clipboard. Without that window too, clients' texts are refused without opening the clipboard, so
// that the PC's copy stays. Each new CF_UNICODETEXT is reported once, as UTF-8 with CRLF turned into
// LF; text from a client goes onto the clipboard with CRLF line ends, converted from its encoding
// straight into the clipboard's block, and is not reported back. The window owns the clipboard after
// each write of a client's text: while it does, a change is not read back.
//
// Threads: start, stop and the destructor belong to the owner; setText may come from any thread (it
// waits until the monitor has made its window; once stop has begun, it gives up before its write,
// also part-way through its conversion); the listener runs on the monitor thread. A read or a
// write of the clipboard runs in the clipboard's turn, one at a time; a stop does not wait for a turn,
// only for the read or the write under way.
class WinClip : public SysClip {
public:
    WinClip() = default;
    ~WinClip() override;
    WinClip(const WinClip &) = delete;
    WinClip &operator=(const WinClip &) = delete;

    bool start() override;
    void setListener(Listener listener) override;
    bool setText(std::string text, Encoding encoding) override;
    void stop() override;

private:
    void monitorThread();
    // False, with the system's error, when the window mode cannot start.
    bool watchWithWindow(DWORD &refused);
    void pumpMessages();
    // Before the monitor's window goes: takes its messages until no write holds the turn.
    void letWriteUnderWayEnd();
    void pollSequence();
    // Takes the messages queued for the monitor's windows; false once stopping.
    bool dispatchQueued();
    // Makes window the one the clipboard is written with (none: the monitor has made its attempt
    // and has none), and lets the writers that waited for it go on.
    void settleWindow(HWND window);
    // Waits until the monitor has settled its window; false when the stop came first.
    bool waitForWindow();
    void onClipboardChanged();
    // True when the clipboard's owner is the monitor's window: our write is the last one.
    bool ownWriteIsLast() const;
    // Whether text, as the monitor read it, is the last text reported or written; monitor's turn only.
    bool isLastText(const std::string &text);

    class Turn;

    Listener listener;
    std::thread thread;
    std::atomic<bool> running{false};
    // Set by stop, cleared by start: texts that have not begun their write are dropped, and the
    // monitor ends before its next message or poll.
    std::atomic<bool> stopping{false};
    // The monitor's window while it has one (listening, or in polling mode only for writing), else
    // null; the monitor thread sets it. Clients' texts are written with it.
    std::atomic<HWND> ownWindow{nullptr};
    // The setText calls under way.
    std::atomic<int> textsInFlight{0};
    // Manual reset; signalled by stop.
    HandleOwner stopEvent;
    // Auto reset; signalled whenever the turn is given back.
    HandleOwner turnGivenBack;
    // Guards listener, lastText and turnTaken; held only for moments.
    std::mutex mutex;
    // Signalled when the turn is given back, and by stop.
    std::condition_variable turnFree;
    // A read or write of the clipboard is under way.
    bool turnTaken = false;
    // The monitor has made its window, or found it could not; signalled through turnFree.
    bool windowSettled = false;
    // The last text reported or written: as it reads back from the clipboard, or, for a client's
    // text, as the client sent it until a comparison needs its read-back form.
    struct LastText {
        std::string text;
        bool asSent = false;
        Encoding encoding = Encoding::Utf8;
    };
    LastText lastText;
    // Only start and the monitor thread use it.
    uint32_t lastSequence = 0;
};

} // namespace Vymora
