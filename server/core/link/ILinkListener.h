#pragma once
#include <QObject>
#include <QString>

namespace Vymora {

class ILink;

// Hands out the links of new connections; the Server adopts it and asks it for each one.
class ILinkListener : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool listen(quint16 port) = 0;
    virtual void close() = 0;
    // Looks for no new connections from now on; close() then ends what is under way. A listener that
    // goes out for its links (the USB host searching the bus) stops at once, before a stopping server
    // spends time on its other parts.
    virtual void stopAccepting() {}
    virtual bool isListening() const = 0;
    // True when listen() takes the server's port, else the server passes 0.
    virtual bool usesPort() const = 0;
    virtual QString errorString() const = 0;
    // The next ready link or null; the caller takes ownership.
    virtual ILink *nextPendingConnection() = 0;

signals:
    void newConnection();
};

} // namespace Vymora
