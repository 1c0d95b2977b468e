// The allowance of log lines that a peer can drive: so many a second, and the count of the lines held
// back on the first line let through after them.
#include "server/base/LineAllowance.h"
#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Vymora;
using namespace std::chrono_literals;

namespace {

// The lines let through of count offered ones, numbered from first.
std::vector<std::string> offer(LineAllowance &allowance, int first, int count)
{
    std::vector<std::string> printed;
    for (int i = first; i < first + count; ++i) {
        std::string line = "line " + std::to_string(i);
        if (allowance.admit(line))
            printed.push_back(line);
    }
    return printed;
}

} // namespace

TEST(LineAllowanceTest, SoManyASecondAndTheCountOfThoseHeldBackAfterThem)
{
    ManualClock::ns = 5000000000;
    LineAllowance allowance("setting lines", 3, ManualClock::now);
    EXPECT_EQ(offer(allowance, 0, 5), (std::vector<std::string>{"line 0", "line 1", "line 2"}));
    ManualClock::advance(999ms);
    EXPECT_EQ(offer(allowance, 5, 1), std::vector<std::string>{}) << "the second has not passed";
    ManualClock::advance(1ms);
    EXPECT_EQ(offer(allowance, 6, 4),
              (std::vector<std::string>{"line 6 (3 earlier setting lines left out)", "line 7", "line 8"}));
    ManualClock::advance(1s);
    EXPECT_EQ(offer(allowance, 10, 1), std::vector<std::string>{"line 10 (1 earlier setting lines left out)"});
    ManualClock::advance(1s);
    EXPECT_EQ(offer(allowance, 11, 1), std::vector<std::string>{"line 11"});
}

TEST(LineAllowanceTest, TheFirstLineOfAClockAtZeroGoesThrough)
{
    ManualClock::ns = 0;
    LineAllowance allowance("IPC lines", 1, ManualClock::now);
    EXPECT_EQ(offer(allowance, 0, 2), std::vector<std::string>{"line 0"});
}
