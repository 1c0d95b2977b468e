/*
 * Reduces the client's encoding list to one encoding and one quality level in a single pass.
 */
#include "server/encoders/ClientEncodingPrefs.h"

#include "server/base/RfbNumbers.h"
#include "server/encoders/EncoderSet.h"

namespace Vymora {

void ClientEncodingPrefs::parse(const std::vector<int32_t> &encodings, const EncoderSet &set)
{
    preferred_ = 0;
    qualityLevel_ = -1;
    bool chosen = false;
    for (const int32_t e : encodings) {
        if (!chosen && set.isUsable(e)) {
            preferred_ = e;
            chosen = true;
        }
        // The last quality level listed counts, unlike the encoding, where the first usable one
        // does.
        if (e >= Encoding::QualityLowest && e <= Encoding::QualityHighest)
            qualityLevel_ = e - Encoding::QualityLowest;
    }
}

} // namespace Vymora
