#include "tray/ui/EventNotifier.h"

#include "winshim/objects/EventDescriptor.h"

#include <QSocketNotifier>

// The stand-in keeps a descriptor per event that is readable while the event is set; a socket
// notifier on it reports the event in the event loop, as the handle would be on Windows.
EventNotifier::EventNotifier(void *event, QObject *parent) : QObject(parent)
{
    const int descriptor = winshim::eventDescriptor(event);
    if (descriptor < 0)
        return;
    auto *notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &EventNotifier::activated);
}
