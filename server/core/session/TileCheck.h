#pragma once
#include <array>
#include <cstdint>

namespace Vymora {

// A checksum of one tile of the picture the encoder believes the client holds; 12 bytes on the wire.
// crc 0: the encoder cannot vouch for the tile. All zeros: an unused slot.
struct TileCheck {
    uint16_t x = 0;
    uint16_t y = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t crc = 0;
};

// The checks of one update mark.
using TileChecks = std::array<TileCheck, 8>;

} // namespace Vymora
