#pragma once
#include <functional>
#include <string>

namespace Vymora {

// The platform's clipboard backend. Texts travel as UTF-8.
class SysClip {
public:
    using Listener = std::function<void(const std::string &text)>;

    virtual ~SysClip() = default;
    // Starts the clipboard monitor thread; false when it cannot.
    virtual bool start() = 0;
    // Called on the monitor thread for every new text that the backend did not write itself.
    virtual void setListener(Listener listener) = 0;
    // Writes the PC clipboard; safe from any session thread.
    virtual void setText(const std::string &text) = 0;
    virtual void stop() = 0;
};

} // namespace Vymora
