#pragma once
// The images mapped into this process, read from /proc/self/maps with plain system calls so that a
// crashing thread can ask. Internal to the stand-in.
#include <cstddef>
#include <cstdint>

namespace winshim {

// The image that maps the address: its base (the start of its first mapping) and its path.
bool findImageOf(uintptr_t address, uintptr_t &base, char *path, size_t pathSize);
// The path of the image whose first mapping starts at base; base 0 is the running program.
bool findImageAt(uintptr_t base, char *path, size_t pathSize);

} // namespace winshim
