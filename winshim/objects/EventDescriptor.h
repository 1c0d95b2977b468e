#pragma once
// What an event loop of this platform watches in place of an event handle: a descriptor of an
// unnamed event that is readable exactly while the event is set. For the glue that hands Windows
// events to such a loop, not for product code.
#include "winshim/base/WinBase.h"

namespace winshim {

// -1 for a named event or a handle that is not an event. The descriptor belongs to the event and
// is closed with it; callers only poll it, never read or write it.
int eventDescriptor(HANDLE event);

// Ties an unnamed event to a socket's descriptor (WSAEventSelect): waits then see the event set while
// the socket has bytes to read or its peer has gone. A null event unties the socket from the event it
// was tied to. False for a handle that is not an unnamed event.
bool selectSocketEvent(int socketFd, HANDLE event);

} // namespace winshim
