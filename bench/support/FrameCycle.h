#pragma once
// A capture source that serves given frames in a cycle, each one reported as wholly changed.
#include "server/base/Image.h"
#include "server/platform/SysCapture.h"

#include <vector>

namespace Vymora {
namespace Bench {

class FrameCycle : public SysCapture {
public:
    explicit FrameCycle(const std::vector<Image> &frames) : frames(frames) {}

    bool start() override { return true; }
    void frameSize(int32_t &w, int32_t &h) override;
    bool grabFrame(Image &frame) override;
    void screenRect(int32_t &l, int32_t &t, int32_t &r, int32_t &b) override;
    void takeDamage(DamageRegion &out) override;
    bool pointerPos(int32_t &x, int32_t &y) override;
    void sourceSize(int32_t &w, int32_t &h) override { frameSize(w, h); }

private:
    const std::vector<Image> &frames;
    size_t next = 0;
};

} // namespace Bench
} // namespace Vymora
