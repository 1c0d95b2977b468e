#pragma once
// UTF-8 and UTF-16, one code point at a time, for every place of the stand-in that turns the product's
// wide strings into Linux's byte strings and back. The step functions neither allocate nor lock, so the
// crash paths use them too; malformed input is theirs to replace (the string forms use U+FFFD).
#include <cstddef>
#include <string>

namespace winshim {

constexpr char32_t kReplacementCharacter = 0xFFFD;

// The code point at text[i], advancing i; false for a malformed, overlong or surrogate sequence, with i
// then after the bytes consumed as part of it.
bool nextUtf8(const unsigned char *text, size_t size, size_t &i, char32_t &cp);
// The code point at text[i], advancing i; false for a lone surrogate.
bool nextUtf16(const char16_t *text, size_t size, size_t &i, char32_t &cp);
// cp's code units written into out; their count.
int encodeUtf8(char32_t cp, char out[4]);
int encodeUtf16(char32_t cp, char16_t out[2]);

std::string toUtf8(const std::u16string &text);
std::u16string toUtf16(const std::string &text);

} // namespace winshim
