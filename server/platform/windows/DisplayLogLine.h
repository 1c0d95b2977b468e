#pragma once
#include <sstream>

namespace Vymora {

// One display-log line, collected with the stream operators and written under its tag when the
// object ends. A caller with quiet set inserts nothing, and nothing is written.
class DisplayLogLine : public std::ostringstream {
public:
    DisplayLogLine(const char *tag, int quiet);
    ~DisplayLogLine() override;
    DisplayLogLine(const DisplayLogLine &) = delete;
    DisplayLogLine &operator=(const DisplayLogLine &) = delete;

    const char *tag;
    int quiet;
};

} // namespace Vymora
