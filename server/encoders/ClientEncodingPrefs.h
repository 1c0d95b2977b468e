#pragma once
#include <cstdint>
#include <vector>

namespace Vymora {

class EncoderSet;

// What a client's SetEncodings list asks for: the first encoding its format allows, and the JPEG
// quality level of its quality pseudo-encodings.
class ClientEncodingPrefs {
public:
    // Resets, then reads the list in the client's order.
    void parse(const std::vector<int32_t> &encodings, const EncoderSet &set);
    int32_t qualityLevelOr(int32_t fallback) const { return qualityLevel_ == -1 ? fallback : qualityLevel_; }

    int32_t preferred() const { return preferred_; }
    int32_t qualityLevel() const { return qualityLevel_; }

private:
    int32_t preferred_ = 0;     // 0 (Raw) when nothing listed is usable
    int32_t qualityLevel_ = -1; // 0..9, -1 when none was listed
};

} // namespace Vymora
