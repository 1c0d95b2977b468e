#pragma once
#include <cstdint>
#include <string>

namespace Vymora {

// Which display the capture sources open: the primary one, or a display named by its GDI device name
// (the index only describes it).
struct CaptureTarget {
    bool primary = true;
    uint32_t index = 0;
    // UTF-16, as the platform's wide strings are on every build.
    std::u16string deviceName;

    // "primary", the device name with non-ASCII characters as '?', or "display <index>".
    std::string describe() const;
    // Two primary targets are equal whatever else they hold.
    bool operator==(const CaptureTarget &o) const;
    bool operator!=(const CaptureTarget &o) const { return !(*this == o); }
};

// The process-wide target the capture sources read when they open; primary at start. The tray's
// requests set it on the main thread while a capture thread may be reopening its source, so both
// go through a lock and the readers get a copy.
CaptureTarget currentCaptureTarget();
void setCurrentCaptureTarget(const CaptureTarget &target);

} // namespace Vymora
