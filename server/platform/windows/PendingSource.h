#pragma once
#include "server/platform/ICaptureSource.h"

namespace Vymora {

// A capture backend this build does not have yet: it never opens, and says so in one line.
class PendingSource : public ICaptureSource {
public:
    PendingSource(const char *name, const char *refusal) : name_(name), refusal_(refusal) {}

    bool open() override;
    void close() override {}
    const char *name() override { return name_; }
    ID3D11Device *device() override { return nullptr; }
    ID3D11DeviceContext *context() override { return nullptr; }
    RECT desktopRect() override { return {0, 0, 0, 0}; }
    void size(int32_t &width, int32_t &height) override;
    bool pollDisplayChange() override { return false; }
    int32_t grab(const std::function<bool(const Grab &)> &onGrab) override;
    void setScaleTarget(int32_t, int32_t) override {}
    void noteDamage(bool) override {}

private:
    const char *name_;
    const char *refusal_;
};

} // namespace Vymora
