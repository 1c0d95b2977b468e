#pragma once
#include <cstdint>

namespace Vymora {

// One tile bound for a lane: its 20-byte little-endian header fields and the payload it points to.
struct LaneTile {
    static constexpr int kHeaderBytes = 20;

    uint32_t updateNumber = 0;
    uint16_t x = 0;
    uint16_t y = 0;
    uint16_t w = 0;
    uint16_t h = 0;
    int32_t encoding = 0;
    uint32_t length = 0;
    const uint8_t *payload = nullptr; // not owned

    void writeHeader(uint8_t out[kHeaderBytes]) const;
};

} // namespace Vymora
