#pragma once
#include "server/core/link/ValueStream.h"

class QIODevice;

namespace Vymora {

// Reads typed values straight from the socket's device. Every value is read on its own: a short
// read gives 0 for that value and leaves later reads unaffected.
class TcpLinkStream : public ValueStream {
public:
    explicit TcpLinkStream(QIODevice *device) : device(device) {}

    void setDevice(QIODevice *d) { device = d; }

    int64_t readRaw(char *data, int n) override;
    int64_t skip(int n) override;

protected:
    bool fill(uint8_t *bytes, int width) override;

private:
    QIODevice *device;
};

} // namespace Vymora
