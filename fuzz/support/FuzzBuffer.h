#pragma once
#include "server/core/link/ValueBuffer.h"

#include <cstdint>
#include <vector>

namespace Vymora::Fuzz {

// A session's writer that keeps every byte it is given, in the byte order the session asks for.
class FuzzBuffer : public ValueBuffer {
public:
    int writeRaw(const void *data, int n) override;
    void flush() override { flushed = int64_t(bytes.size()); }
    int64_t pending() const override { return int64_t(bytes.size()) - flushed; }
    int64_t totalWritten() const override { return int64_t(bytes.size()); }
    bool isOpen() const override { return true; }

    std::vector<uint8_t> bytes;

private:
    int64_t flushed = 0;
};

} // namespace Vymora::Fuzz
