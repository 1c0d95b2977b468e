#pragma once
#include "server/core/IStream.h"

class QIODevice;

namespace Vymora {

// Reads typed values straight from the socket's device. Every value is read on its own: a short
// read gives 0 for that value and leaves later reads unaffected.
class TcpLinkStream : public IStream {
public:
    explicit TcpLinkStream(QIODevice *device) : device(device) {}

    void setDevice(QIODevice *d) { device = d; }
    void setLittleEndian(bool on) { littleEndian = on; }

    IStream &readI64(int64_t &v) override;
    IStream &readU64(uint64_t &v) override;
    IStream &readI32(int32_t &v) override;
    IStream &readU32(uint32_t &v) override;
    IStream &readI16(int16_t &v) override;
    IStream &readU16(uint16_t &v) override;
    IStream &readI8(int8_t &v) override;
    IStream &readU8(uint8_t &v) override;
    int64_t readRaw(char *data, int n) override;
    int64_t skip(int n) override;

private:
    uint64_t readValue(int width);

    QIODevice *device;
    bool littleEndian = false;
};

} // namespace Vymora
