#pragma once
#include <memory>

namespace Vymora {

class HandleOwner;

// The event a thread sleeps on until another thread has work for it. Any thread may set it; a set
// made while nobody sleeps is kept for the next sleep, and sets before one sleep count as one.
class WakeEvent {
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent &) = delete;
    WakeEvent &operator=(const WakeEvent &) = delete;

    void set();
    // Sleeps until the event is set, at most ms; true when it was (the set is then taken).
    bool wait(int ms);
    // The platform's event handle, for a wait on it beside other objects (a socket's event).
    void *handle() const;

private:
    std::unique_ptr<HandleOwner> event;
};

} // namespace Vymora
