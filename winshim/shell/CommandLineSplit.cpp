/*
 * Cuts the text in one forward pass, with a single index shared by the nested loops and the
 * quoting state reset for each argument.
 */
#include "winshim/shell/CommandLineSplit.h"

#include "winshim/base/Utf.h"

namespace {

bool isBlank(char16_t c)
{
    return c == u' ' || c == u'\t';
}

} // namespace

namespace winshim {

std::vector<std::string> splitWindowsArguments(const std::u16string &tail)
{
    std::vector<std::string> arguments;
    size_t i = 0;
    while (i < tail.size()) {
        while (i < tail.size() && isBlank(tail[i]))
            ++i;
        // Trailing blanks end the loop without adding an empty argument.
        if (i == tail.size())
            break;
        std::u16string argument;
        bool quoted = false;
        while (i < tail.size() && (quoted || !isBlank(tail[i]))) {
            size_t slashes = 0;
            while (i < tail.size() && tail[i] == u'\\') {
                ++slashes;
                ++i;
            }
            if (i == tail.size() || tail[i] != u'"') {
                argument.append(slashes, u'\\');
                if (i < tail.size() && slashes == 0)
                    argument.push_back(tail[i++]);
                continue;
            }
            argument.append(slashes / 2, u'\\');
            ++i;
            if (slashes % 2 == 1)
                argument.push_back(u'"');
            else if (quoted && i < tail.size() && tail[i] == u'"')
                argument.push_back(tail[i++]);
            else
                quoted = !quoted;
        }
        // Added even when empty, so "" gives an empty argument.
        arguments.push_back(toUtf8(argument));
    }
    return arguments;
}

} // namespace winshim
