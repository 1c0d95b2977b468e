#pragma once
#include "server/base/IStream.h"

namespace Vymora {

// The typed reads every link's reader shares: a value's bytes come from the link, in the byte order
// the stream is switched to. What a read that comes up short gives is the link's own rule, in fill.
class ValueStream : public IStream {
public:
    void setLittleEndian(bool on) { littleEndian = on; }

    IStream &readI64(int64_t &v) override;
    IStream &readU64(uint64_t &v) override;
    IStream &readI32(int32_t &v) override;
    IStream &readU32(uint32_t &v) override;
    IStream &readI16(int16_t &v) override;
    IStream &readU16(uint16_t &v) override;
    IStream &readI8(int8_t &v) override;
    IStream &readU8(uint8_t &v) override;

protected:
    // Puts the next width bytes (1, 2, 4 or 8) of the link into bytes; false when the value reads as 0.
    virtual bool fill(uint8_t *bytes, int width) = 0;

private:
    uint64_t readValue(int width);

    bool littleEndian = false;
};

} // namespace Vymora
