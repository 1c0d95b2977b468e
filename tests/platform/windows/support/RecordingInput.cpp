#include "tests/platform/windows/support/RecordingInput.h"

#include "server/base/Portability.h"

#include <cstdarg>
#include <cstdio>

namespace {
std::string format(const char *fmt, ...) VYMORA_PRINTF_FORMAT(1, 2);
std::string format(const char *fmt, ...)
{
    char text[128];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}
} // namespace

bool RecordingInput::syncCapsLock()
{
    add("caps");
    return true;
}
void RecordingInput::key(uint32_t keysym, bool down) { add(format("key %04X %s", keysym, down ? "down" : "up")); }
void RecordingInput::unicode(uint32_t codepoint, bool down) { add(format("unicode %X %d", codepoint, down)); }
void RecordingInput::mouseMove(int x, int y) { add(format("move %d,%d", x, y)); }
void RecordingInput::mouseButton(int button, bool down, int x, int y, int clickCount)
{
    add(format("button %d %s %d,%d x%d", button, down ? "down" : "up", x, y, clickCount));
}
void RecordingInput::wheel(int amount, bool vertical, bool fine)
{
    add(format("wheel %d %s%s", amount, vertical ? "v" : "h", fine ? " fine" : ""));
}
void RecordingInput::releaseAll() { add("releaseAll"); }
void RecordingInput::ChangeSimScale(double scale) { add(format("scale %g", scale)); }
void RecordingInput::setCaptureRect(int left, int top, int right, int bottom)
{
    add(format("rect %d,%d,%d,%d", left, top, right, bottom));
}
