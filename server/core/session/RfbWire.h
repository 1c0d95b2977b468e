#pragma once
#include "server/base/PixelFormat.h"
#include "server/base/Rect.h"

#include <cstdint>

// The byte layouts of the RFB link, apart from the session that decides what to send: readers of
// client messages and writers of server messages, each testable on a buffer without a socket.
// Multi-byte values take the buffer's or stream's byte order.
namespace Vymora {

class IBuffer;
class IStream;

// ---- Client messages ----

// How many leading bytes of a client message its length depends on (its count or length field
// ends there); 0 when the type alone tells the length.
int clientLengthFieldEnd(uint8_t type);
// The total length of a client message from its type and its first clientLengthFieldEnd(type)
// bytes; counts are unsigned and summed in 64 bits. -1 for a type the link does not know.
int64_t clientMessageLength(uint8_t type, const uint8_t *head, bool littleEndian);

struct UpdateRequest {
    bool incremental = false;
    Rect rect;
};
// The body of a FramebufferUpdateRequest, its type byte already read.
UpdateRequest readUpdateRequest(IStream &in);

// ---- Server messages ----

void writeUpdateHeader(IBuffer &out, int count);
void writeRectHeader(IBuffer &out, const Rect &r, int32_t encoding);
void writeCopyRect(IBuffer &out, const Rect &destination, int32_t sourceX, int32_t sourceY);
// The resize notices: DesktopSize, or the screen layout with its 12-byte body of one screen.
void writeDesktopSize(IBuffer &out, int32_t width, int32_t height);
void writeScreenLayout(IBuffer &out, int32_t width, int32_t height);
void writeServerInit(IBuffer &out, int32_t width, int32_t height, const PixelFormat &format, const char *name,
                     int nameLength);
// A u32 byte count, then the bytes.
void writeLengthPrefixed(IBuffer &out, const void *data, int n);

} // namespace Vymora
