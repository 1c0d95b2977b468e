#pragma once
// What a process looks up or says only once (a library's entry points, a complaint made once) is
// settled by the first case that reaches it, whichever case of the program ran before. A case that
// must be that first one runs its body through inFreshProcess: GoogleTest's "threadsafe" death test
// starts the test program again for this case alone and runs the body there, failing the case when
// the body had a failure. Under an emulator the program cannot start itself again, so such a case
// begins with SKIP_UNDER_EMULATION.
#include "tests/support/Emulation.h"

#include <gtest/gtest.h>

#include <cstdlib>

inline void inFreshProcess(void (*body)())
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            body();
            std::exit(testing::Test::HasFailure() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}
