#include "server/base/WakeEvent.h"

#include "common/windows/HandleOwner.h"

namespace Vymora {

// Auto-reset: the wait that sees the set takes it.
WakeEvent::WakeEvent() : event(std::make_unique<HandleOwner>(CreateEventW(nullptr, FALSE, FALSE, nullptr))) {}

WakeEvent::~WakeEvent() = default;

void WakeEvent::set()
{
    SetEvent(event->get());
}

bool WakeEvent::wait(int ms)
{
    return WaitForSingleObject(event->get(), DWORD(ms < 0 ? 0 : ms)) == WAIT_OBJECT_0;
}

void *WakeEvent::handle() const
{
    return event->get();
}

} // namespace Vymora
