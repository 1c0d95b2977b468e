#pragma once
#include <functional>
#include <string>

namespace Vymora {

// The platform's clipboard backend. Texts travel with "\n" line ends; those it reports are UTF-8.
class SysClip {
public:
    // How a client's text is encoded: standard clients send ISO-8859-1, the own protocol UTF-8.
    enum class Encoding { Utf8, Latin1 };
    using Listener = std::function<void(const std::string &text)>;

    virtual ~SysClip() = default;
    // Starts the clipboard monitor thread; true when watching (also when already started).
    virtual bool start() = 0;
    // Called on the monitor thread for every new text that differs from the last one reported or
    // written; it must return soon and must not call stop.
    virtual void setListener(Listener listener) = 0;
    // Writes the PC clipboard; safe from any session thread. False when the clipboard refused it, or
    // when stop has begun before the write. Taken by value and in the client's encoding: a text of
    // megabytes is moved in and converted once, into the form the clipboard keeps.
    virtual bool setText(std::string text, Encoding encoding) = 0;
    // Returns when the monitor thread has ended; a stopped backend can be started again.
    virtual void stop() = 0;
};

} // namespace Vymora
