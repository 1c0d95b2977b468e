#include "common/windows/RegKeyOwner.h"

#include "winshim/support/ScopedMachine.h"

#include <gtest/gtest.h>

using namespace Vymora;

namespace {

const char16_t keyPath[] = u"Software\\Halvorne\\OwnerTest";

LSTATUS openInto(RegKeyOwner &key)
{
    return RegCreateKeyExW(HKEY_CURRENT_USER, keyPath, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_QUERY_VALUE, nullptr,
                           key.receive(), nullptr);
}

// A closed key is refused by a second close: that tells whether the owner closed it.
bool stillOpen(HKEY key)
{
    HKEY probe = nullptr;
    return RegOpenKeyExW(key, nullptr, 0, KEY_QUERY_VALUE, &probe) == LSTATUS(ERROR_SUCCESS)
        && RegCloseKey(probe) == LSTATUS(ERROR_SUCCESS);
}

TEST(RegKeyOwnerTest, AKeyOpenedIntoTheOwnerClosesWithIt)
{
    ScopedMachine machine(R"({"registry": {}})");
    HKEY raw = nullptr;
    {
        RegKeyOwner key;
        ASSERT_EQ(openInto(key), LSTATUS(ERROR_SUCCESS));
        raw = key.get();
        EXPECT_TRUE(key);
        EXPECT_TRUE(stillOpen(raw));
    }
    EXPECT_FALSE(stillOpen(raw));
}

// An owner lent to a second open first closes the key it held, so reopening into it leaks nothing.
TEST(RegKeyOwnerTest, LendingThePlaceAgainClosesTheKeyHeld)
{
    ScopedMachine machine(R"({"registry": {}})");
    RegKeyOwner key;
    ASSERT_EQ(openInto(key), LSTATUS(ERROR_SUCCESS));
    const HKEY first = key.get();
    HKEY *place = key.receive();
    EXPECT_EQ(*place, nullptr);
    EXPECT_FALSE(key);
    EXPECT_FALSE(stillOpen(first));
}

} // namespace
