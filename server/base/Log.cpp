/*
 * Turns a format or a ready line into text and writes it with a single fwrite followed by a flush.
 * The line functions go through writeLine, which adds the newline; logOutBlock skips that step.
 */
#include "server/base/Log.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

namespace Vymora {

namespace {

void writeFlushed(FILE *stream, const std::string &text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

void writeLine(FILE *stream, std::string line)
{
    line += '\n';
    writeFlushed(stream, line);
}

// Formats into a line of exactly the formatted length: one pass into a small buffer, a second only for
// the rare longer line.
std::string formatted(const char *format, va_list args)
{
    char small[256];
    va_list again;
    // The first vsnprintf uses args up, so the second pass needs a copy taken before it; each
    // return path ends that copy.
    va_copy(again, args);
    const int length = std::vsnprintf(small, sizeof(small), format, args);
    // A formatting error gives an empty text, so the caller still prints a bare newline.
    if (length < 0) {
        va_end(again);
        return std::string();
    }
    // The length leaves out the terminator: 255 characters fit the small buffer, 256 need the
    // second pass.
    if (size_t(length) < sizeof(small)) {
        va_end(again);
        return std::string(small, size_t(length));
    }
    std::string line(size_t(length), '\0');
    std::vsnprintf(&line[0], line.size() + 1, format, again);
    va_end(again);
    return line;
}

} // namespace

void logOut(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::string line = formatted(format, args);
    va_end(args);
    writeLine(stdout, std::move(line));
}

void logErr(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::string line = formatted(format, args);
    va_end(args);
    writeLine(stderr, std::move(line));
}

void logOut(const std::string &line)
{
    writeLine(stdout, line);
}

void logErr(const std::string &line)
{
    writeLine(stderr, line);
}

void logOutBlock(const std::string &lines)
{
    writeFlushed(stdout, lines);
}

} // namespace Vymora
