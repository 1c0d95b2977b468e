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

// Runs of two-byte characters convert eight at a time: the edges of the range, a run that a character
// of another length ends, and a run that a stray or missing byte breaks, at either side of eight.
TEST(CodePage, RunsOfTwoByteCharactersConvertAsEachAlone)
{
    std::string edges;
    std::u16string edgeUnits;
    for (int i = 0; i < 5; ++i) {
        edges += "\xc2\x80\xdf\xbf";
        edgeUnits += u"\u0080\u07ff";
    }
    EXPECT_EQ(toWide(edges + "z\xe2\x82\xac"), edgeUnits + u"z\u20ac");
    std::string seven, eight;
    for (int i = 0; i < 7; ++i)
        seven += "\xc3\xa9";
    eight = seven + "\xc3\xa9";
    const std::u16string sevenUnits(7, u'\u00e9'), eightUnits(8, u'\u00e9');
    EXPECT_EQ(toWide(seven + "\xc1\xbf" + eight), sevenUnits + u"\ufffd\ufffd" + eightUnits); // overlong
    EXPECT_EQ(toWide(seven + "\xc3" "a" + eight), sevenUnits + u"\ufffda" + eightUnits);
    EXPECT_EQ(toWide(seven + "\xe0" + eight), sevenUnits + u"\ufffd" + eightUnits);
    EXPECT_EQ(toWide(eight + "\xc3"), eightUnits + u"\ufffd");
    WCHAR wide[8];
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, eight.data(), int(eight.size()), wide, 7), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, eight.data(), int(eight.size()), wide, 8), 8);
    EXPECT_EQ(std::u16string(wide, 8), eightUnits);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, (eight + "\xc3").data(), 17, nullptr, 0), 0);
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

// Bytes that can begin no character read as a replacement character each, in runs and beside a
// character cut short; asked to, the call fails at the first.
TEST(CodePage, StrayBytesAreAReplacementCharacterEach)
{
    EXPECT_EQ(toWide("a\x80\xbf\xc0\xc1\xf5\xff" "b"), u"a" + std::u16string(6, u'\ufffd') + u"b");
    EXPECT_EQ(toWide("\xe2\x82\xff\xff\xc3\xa9"), u"\ufffd\ufffd\ufffd\u00e9");
    WCHAR wide[2];
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xff\xff\xff", 3, wide, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\x80\x80", 2, nullptr, 0), 0);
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
