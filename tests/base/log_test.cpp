// The server's output lines: each call gives exactly one line on its own stream, whatever its length.
#include "server/base/Log.h"

#include <gtest/gtest.h>

#include <string>

using namespace Vymora;

namespace {

// Takes a plain function pointer, so a lambda passed here must not capture anything.
std::string capturedOut(void (*write)())
{
    testing::internal::CaptureStdout();
    write();
    return testing::internal::GetCapturedStdout();
}

std::string capturedErr(void (*write)())
{
    testing::internal::CaptureStderr();
    write();
    return testing::internal::GetCapturedStderr();
}

} // namespace

TEST(Log, EachCallIsOneLineOnItsStream)
{
    // The string overloads print their text as it stands, so a percent sign in it is not read as a
    // format. The line calls add one newline, even to empty text or text with newlines inside,
    // while logOutBlock adds none.
    const struct {
        const char *name;
        void (*write)();
        bool toStderr;
        std::string expected;
    } cases[] = {
        {"format", [] { logOut("loaded test pattern: %dx%d", 800, 600); }, false, "loaded test pattern: 800x600\n"},
        {"empty line", [] { logOut("%s", ""); }, false, "\n"},
        {"percent in a built line", [] { logOut(std::string("jpg quality: 80% (level 7)")); }, false,
         "jpg quality: 80% (level 7)\n"},
        {"inner newline kept", [] { logOut(std::string("client requested format:\n    32 bpp")); }, false,
         "client requested format:\n    32 bpp\n"},
        {"error format", [] { logErr("deflate failed: %d", -2); }, true, "deflate failed: -2\n"},
        {"error line", [] { logErr(std::string("client setup incomplete")); }, true, "client setup incomplete\n"},
        {"block as given", [] { logOutBlock("a\nb\n"); }, false, "a\nb\n"},
    };
    for (const auto &c : cases) {
        // Each case is written twice, first with the wrong stream captured and then with the right
        // one. The first run's text therefore reaches the real output of the test, which is
        // expected.
        const std::string other = c.toStderr ? capturedOut(c.write) : capturedErr(c.write);
        const std::string got = c.toStderr ? capturedErr(c.write) : capturedOut(c.write);
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_EQ(other, "") << c.name << " reached the other stream";
    }
}

// Lines at and past the first formatting buffer come out whole.
TEST(Log, LongLinesComeOutWhole)
{
    // The brackets add two characters, so the first three lengths give lines of 256, 257 and 258
    // before the newline.
    for (const size_t length : {size_t(254), size_t(255), size_t(256), size_t(5000)}) {
        // Static, because the lambda below must turn into a function pointer and so can use text
        // only without capturing it.
        static std::string text;
        text.assign(length, 'x');
        const std::string got = capturedOut([] { logOut("[%s]", text.c_str()); });
        EXPECT_EQ(got, "[" + text + "]\n") << length;
    }
}
