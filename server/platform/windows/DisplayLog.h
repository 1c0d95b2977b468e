#pragma once
#include "winapi.h"

#include <string>

namespace Vymora {

// The display manager's own log: one line per decision, each stamped with the seconds since the log
// was opened and tagged with its topic, written to the log file (when one is open) and to standard
// error. One per process; safe from any thread: a line is one write to each, never interleaved.
class DisplayLog {
public:
    // Opens (truncating) the log file, closing the one open before, and restarts the stamps at 0.
    // False when the file cannot be opened; lines then go to standard error only.
    static bool open(const WString &path);
    // A null tag is written as "?".
    static void write(const char *tag, const std::string &text);
    // The line as written: "[%9.3f] ", then the tag, the two padded with blanks to 22 characters (a
    // longer tag is not cut), then the text; no newline.
    static std::string formatLine(double seconds, const char *tag, const std::string &text);
};

} // namespace Vymora
