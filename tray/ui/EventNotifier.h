#pragma once
// Tells the GUI thread when a Windows event handle becomes set: what QWinEventNotifier does on
// Windows, which Qt offers nowhere else. The platform's own file supplies the body.
#include <QObject>

class EventNotifier : public QObject {
    Q_OBJECT

public:
    // event: an unnamed event the caller keeps open for as long as this notifier lives.
    EventNotifier(void *event, QObject *parent = nullptr);

signals:
    // The event is set. It stays set (and this fires again) until the receiver resets it.
    void activated();
};
