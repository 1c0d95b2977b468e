#pragma once
// How a Windows program cuts its command line into arguments. Internal to the stand-in and its tests.
#include <string>
#include <vector>

namespace winshim {

// Blanks and tabs separate arguments outside double quotes; 2n backslashes before a quote give n and
// the quote opens or closes quoting, 2n+1 give n and a literal quote; two quotes inside quoting give one
// literal quote; other backslashes are literal. The arguments come back as UTF-8.
std::vector<std::string> splitWindowsArguments(const std::u16string &tail);

} // namespace winshim
