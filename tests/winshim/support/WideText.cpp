/*
 * Narrows wide text by casting each unit until the terminator.
 */
#include "winshim/support/WideText.h"

std::string narrow(const WCHAR *text)
{
    std::string out;
    for (; *text; ++text)
        out += char(*text);
    return out;
}
