#pragma once
#include "server/base/PixelFormat.h"
#include "server/base/Rect.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Vymora {

// What a session does with each client message its ClientMessageReader has read off the link, in the
// order they came. Called on the session's thread.
class ClientMessageHandler {
public:
    virtual ~ClientMessageHandler() = default;

    virtual void applyPixelFormat(PixelFormat format) = 0;
    // The encodings in the client's order, the JPEG alias already read as JPEG.
    virtual void handleSetEncodings(std::vector<int32_t> listed) = 0;
    virtual void takeRequest(bool incremental, const Rect &area) = 0;
    virtual void handleKeyEvent(uint32_t keysym, bool down) = 0;
    virtual void handlePointerEvent(uint8_t mask, uint16_t x, uint16_t y) = 0;
    // A client's text that was kept, whole, as its bytes came; arrival orders it among the texts, and
    // hash is its ClientTextHash.
    virtual void handleClientText(std::string bytes, uint64_t arrival, size_t hash) = 0;
    virtual void onLanesOpened(uint8_t opened) = 0;
    virtual void handlePanelRate(uint8_t rate) = 0;
    // Orientation, Backlight or Warmth, with its one byte.
    virtual void handleDeviceByte(uint8_t type, uint8_t value) = 0;
};

} // namespace Vymora
