#pragma once
#include <functional>
#include <string>

namespace Vymora {

// The platform's clipboard backend. Texts travel as UTF-8 with "\n" line ends.
class SysClip {
public:
    using Listener = std::function<void(const std::string &text)>;

    virtual ~SysClip() = default;
    // Starts the clipboard monitor thread; true when watching (also when already started).
    virtual bool start() = 0;
    // Called on the monitor thread for every new text that differs from the last one reported or
    // written; it must return soon and must not call stop.
    virtual void setListener(Listener listener) = 0;
    // Writes the PC clipboard; safe from any session thread. False when the clipboard refused it, or
    // when stop has begun before the write. Taken by value: a text of megabytes is moved in.
    virtual bool setText(std::string text) = 0;
    // Returns when the monitor thread has ended; a stopped backend can be started again.
    virtual void stop() = 0;
};

} // namespace Vymora
