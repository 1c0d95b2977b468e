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
// every 250 ms instead. Each new CF_UNICODETEXT is reported once, as UTF-8 with CRLF turned into LF;
// text from a client goes onto the clipboard with CRLF line ends and is not reported back. The window
// owns the clipboard after each write of a client's text: while it does, a change is not read back.
//
// Threads: start, stop and the destructor belong to the owner; setText may come from any thread (once
// stop has begun, it gives up before its write); the listener runs on the monitor thread. A read or a
// write of the clipboard runs in the clipboard's turn, one at a time; a stop does not wait for a turn,
// only for the read under way.
class WinClip : public SysClip {
public:
    WinClip() = default;
    ~WinClip() override;
    WinClip(const WinClip &) = delete;
    WinClip &operator=(const WinClip &) = delete;

    bool start() override;
    void setListener(Listener listener) override;
    bool setText(const std::string &utf8) override;
    void stop() override;

private:
    void monitorThread();
    bool watchWithWindow();
    void pumpMessages();
    void pollSequence();
    void onClipboardChanged();
    // True when the clipboard's owner is the monitor's window: our write is the last one.
    bool ownWriteIsLast() const;

    class Turn;

    Listener listener;
    std::thread thread;
    std::atomic<bool> running{false};
    // Set by stop, cleared by start: texts that have not begun their write are dropped, and the
    // monitor ends before its next message or poll.
    std::atomic<bool> stopping{false};
    // The monitor's listening window while it has one, else null; the monitor thread sets it.
    std::atomic<HWND> monitorWindow{nullptr};
    // The setText calls under way.
    std::atomic<int> textsInFlight{0};
    // Manual reset; signalled by stop.
    HandleOwner stopEvent;
    // Guards listener, lastText and turnTaken; held only for moments.
    std::mutex mutex;
    // Signalled when the turn is given back, and by stop.
    std::condition_variable turnFree;
    // A read or write of the clipboard is under way.
    bool turnTaken = false;
    // The last text reported or written, as it reads back from the clipboard.
    std::string lastText;
    // Only start and the monitor thread use it.
    uint32_t lastSequence = 0;
};

} // namespace Vymora
