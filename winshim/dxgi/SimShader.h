#pragma once
// A compute shader made from the stand-in compiler's code blob: it is known by its source name.
#include "winshim/dxgi/SimChild.h"

#include <string>

namespace winshim {

class SimShader final : public SimChild<ID3D11ComputeShader, IID_ID3D11ComputeShader> {
public:
    explicit SimShader(std::string name) : name_(std::move(name)) {}
    static SimShader *from(IUnknown *object) { return fromAs<SimShader>(object); }

    const std::string &name() const { return name_; }

private:
    std::string name_;
};

} // namespace winshim
