#pragma once

namespace Vymora {

// The calling thread's membership of the multithreaded apartment, entered on construction and left on
// destruction only when this object entered it. A thread already in an apartment of the other kind
// still reaches the runtime, so that counts as usable too.
class RuntimeApartment {
public:
    RuntimeApartment();
    ~RuntimeApartment();
    RuntimeApartment(const RuntimeApartment &) = delete;
    RuntimeApartment &operator=(const RuntimeApartment &) = delete;

    bool usable() const { return usable_; }

private:
    bool initialized_ = false;
    bool usable_ = false;
};

} // namespace Vymora
