#pragma once
// The little-endian words of the simulated driver's requests and replies. Internal to the stand-in.
#include <cstdint>
#include <cstring>
#include <vector>

namespace winshim {

inline uint32_t u32At(const uint8_t *bytes, size_t offset)
{
    uint32_t value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

inline void putU32(std::vector<uint8_t> &bytes, size_t offset, uint32_t value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

} // namespace winshim
