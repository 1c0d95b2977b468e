#pragma once
#include <cstddef>
#include <cstdint>

namespace Vymora {

// The pages of a scratch buffer that its large uses write past the part it keeps, given back to the
// system once a use stays within that part, or when its holder has had no use for it for a while. A
// run of large uses (whole screens one after another) keeps the pages and pays no fault to find them
// again; the small use after it, the usual case between large updates, gives them back, and so does a
// session that has sent nothing since a large update (the first whole picture of a still screen), so
// a session between updates holds only the kept part. The buffer keeps its capacity either way: a
// later large use neither allocates nor copies.
class ScratchPages {
public:
    explicit ScratchPages(size_t keep) : keep_(keep) {}

    // After a use that wrote bytes 0 .. used - 1 of the buffer at bytes (0 for a use that wrote none).
    void afterUse(uint8_t *bytes, size_t used);
    // Whether uses wrote past the kept part since its pages last went back.
    bool holdsSpare() const { return reached_ > keep_; }
    // No use is in sight: the pages that uses wrote past the kept part of the buffer at bytes go back.
    void giveBack(uint8_t *bytes);

private:
    size_t keep_;
    // The furthest the buffer was written since its pages were last given back.
    size_t reached_ = 0;
};

} // namespace Vymora
