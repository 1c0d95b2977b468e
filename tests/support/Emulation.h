#pragma once
#include <cstdlib>

// scripts/test-arm64.sh runs the unit tests of the arm64 build under qemu-user and says so in
// VYMORA_EMULATED. A test that needs what the emulator does not give (the kernel's TCP figures,
// exec of the test binary, a death by signal without the emulator's own line on standard error)
// skips there with the reason, instead of failing for the emulator's sake.
inline const char *emulator() { return std::getenv("VYMORA_EMULATED"); }

#define SKIP_UNDER_EMULATION(why)                                                                                     \
    do {                                                                                                              \
        if (emulator())                                                                                               \
            GTEST_SKIP() << "under " << emulator() << ": " << why;                                                    \
    } while (false)
