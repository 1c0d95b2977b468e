#pragma once
// The reference count of a stand-in COM object: it starts at 1 for the creator's reference.
#include <atomic>
#include <cstdint>

namespace winshim {

class RefCount {
public:
    uint32_t add() { return count_.fetch_add(1) + 1; }
    // The count left; the object deletes itself at 0.
    uint32_t drop() { return count_.fetch_sub(1) - 1; }
    uint32_t count() const { return count_.load(); }

private:
    std::atomic<uint32_t> count_{1};
};

} // namespace winshim
