#include "winapi.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::u16string toWide(const std::string &utf8, DWORD flags = 0)
{
    const int size = MultiByteToWideChar(CP_UTF8, flags, utf8.data(), int(utf8.size()), nullptr, 0);
    std::u16string out(size_t(size), u'\0');
    if (size > 0)
        MultiByteToWideChar(CP_UTF8, flags, utf8.data(), int(utf8.size()), &out[0], size);
    return out;
}

std::string toNarrow(const std::u16string &wide, DWORD flags = 0)
{
    const int size = WideCharToMultiByte(CP_UTF8, flags, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(size), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, flags, wide.data(), int(wide.size()), &out[0], size, nullptr, nullptr);
    return out;
}

struct Pair {
    const char *utf8;
    std::u16string utf16;
};

} // namespace

TEST(CodePage, Utf8AndUtf16ConvertBothWays)
{
    const Pair pairs[] = {
        {"plain", u"plain"},
        {"x\r\ny", u"x\r\ny"},
        {"\xc3\xa9", u"\u00e9"},                      // two bytes
        {"\xe2\x82\xac", u"\u20ac"},                  // three bytes
        {"\xef\xbf\xbf", u"\uffff"},                  // the last of the three-byte range
        {"\xf0\x9f\x98\x80", u"\U0001F600"},          // a surrogate pair
        {"\xf4\x8f\xbf\xbf", u"\U0010FFFF"},          // the last code point
    };
    for (const Pair &p : pairs) {
        EXPECT_EQ(toWide(p.utf8), p.utf16) << p.utf8;
        EXPECT_EQ(toNarrow(p.utf16), p.utf8) << p.utf8;
    }
}

TEST(CodePage, InvalidInputBecomesTheReplacementCharacterOrFailsOnRequest)
{
    EXPECT_EQ(toWide("a\xff" "b"), u"a\ufffdb");
    EXPECT_EQ(toWide("\xc0\xaf"), u"\ufffd\ufffd");  // overlong
    EXPECT_EQ(toWide("\xed\xa0\x80"), std::u16string(u"\ufffd"));  // an encoded surrogate
    EXPECT_EQ(toNarrow(std::u16string(1, char16_t(0xD800)) + u"z"), "\xef\xbf\xbdz");
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xff", 2, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    const char16_t lone[] = {0xDC00, 0};
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, 1, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}

TEST(CodePage, ATerminatedInputCountsItsZeroAndASmallBufferIsRefused)
{
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab", -1, nullptr, 0), 3);
    WCHAR wide[3] = {1, 1, 1};
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab", -1, wide, 3), 3);
    EXPECT_EQ(wide[2], 0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00e9", -1, nullptr, 0, nullptr, nullptr), 3);
    char narrow[2];
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00e9", -1, narrow, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "ab", 2, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "", 0, nullptr, 0), 0);
}
