#pragma once
#include <QThread>

namespace Vymora {

class RfbProtocol;

// The thread of one client session: runs the protocol's conversation, then closes it. The Server
// owns both objects and deletes them once the thread has finished.
class Session : public QThread {
    Q_OBJECT
public:
    explicit Session(RfbProtocol *protocol, QObject *parent = nullptr);
    ~Session() override;

    RfbProtocol *protocol() const { return proto; }
    void requestStop();

protected:
    void run() override;

private:
    RfbProtocol *proto;
};

} // namespace Vymora
