#include "tray/ui/EventNotifier.h"

#include <QWinEventNotifier>

EventNotifier::EventNotifier(void *event, QObject *parent) : QObject(parent)
{
    auto *notifier = new QWinEventNotifier(event, this);
    connect(notifier, &QWinEventNotifier::activated, this, &EventNotifier::activated);
}
