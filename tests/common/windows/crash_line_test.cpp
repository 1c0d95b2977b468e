#include "common/windows/CrashLine.h"

#include <gtest/gtest.h>

#include <string>

using namespace Vymora;

namespace {

TEST(CrashLine, FormatsNumbersInPlace)
{
    const struct {
        CrashLine line;
        const char *expected;
    } cases[] = {
        {CrashLine().hex(0xc0000005u, 8), "c0000005"},
        {CrashLine().hex(0x5, 8), "00000005"},
        {CrashLine().hex(0), "0"},
        {CrashLine().pointer(reinterpret_cast<const void *>(uintptr_t(0xabc))), "0000000000000ABC"},
        {CrashLine().decimal(-1, 2), "-1"},
        {CrashLine().decimal(7, 5), "    7"},
        {CrashLine().decimal(123456, 5), "123456"}, // a wider number is printed whole
        {CrashLine().zeroPadded(45, 3), "045"},
        {CrashLine().zeroPadded(0, 3), "000"},
    };
    for (auto c : cases)
        EXPECT_STREQ(c.line.str(), c.expected);
}

TEST(CrashLine, WideTextBecomesUtf8)
{
    const struct {
        const char16_t *wide;
        std::string utf8;
    } cases[] = {
        {u"VymoraServer.exe", "VymoraServer.exe"},
        {u"caf\u00e9", "caf\xc3\xa9"},
        {u"\u20ac", "\xe2\x82\xac"},
        {u"\U0001F600", "\xf0\x9f\x98\x80"},         // a surrogate pair is one character
        {u"a\xD800z", "a\xef\xbf\xbdz"},             // a lone half is the replacement character
        {u"\xDC00", "\xef\xbf\xbd"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CrashLine().wide(reinterpret_cast<const WCHAR *>(c.wide)).str(), c.utf8);
}

TEST(CrashLine, TextBeyondTheBufferIsCut)
{
    CrashLine line;
    const std::string longText(2000, 'x');
    line.text(longText.c_str()).text("end");
    EXPECT_EQ(line.size(), 1023u);
    EXPECT_EQ(std::string(line.str()), std::string(1023, 'x'));
}

} // namespace
