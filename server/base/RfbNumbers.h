#pragma once
#include <cstdint>

// Every number the RFB link carries by name. The two directions have their own message types: the
// same number means different things coming and going (252 is the client's orientation but the
// server's backlight).
namespace Vymora {

// The first byte of each client message.
namespace ClientMessage {
enum : uint8_t {
    SetPixelFormat = 0,
    FixColourMapEntries = 1,
    SetEncodings = 2,
    FramebufferUpdateRequest = 3,
    KeyEvent = 4,
    PointerEvent = 5,
    ClientCutText = 6,
    // The own client protocol's messages: the type and one byte.
    LanesOpened = 250,
    PanelRate = 251,
    Orientation = 252,
    Backlight = 253,
    Warmth = 254,
};
} // namespace ClientMessage

// The first byte of each server message.
namespace ServerMessage {
enum : uint8_t {
    FramebufferUpdate = 0,
    ServerCutText = 3,
    // The own client protocol's messages.
    LaneOffer = 251,
    Backlight = 252,
    Warmth = 253,
};
} // namespace ServerMessage

// Encoding numbers of update rectangles, and the pseudo-encodings a client lists to say what it reads.
namespace Encoding {
enum : int32_t {
    Raw = 0,
    CopyRect = 1,
    CoRRE = 4,
    Hextile = 5,
    Zlib = 6,
    ZlibHex = 8,
    ZRLE = 16,
    Jpeg = 21,
    NewNamedTile = 22,
    NamedTile = 23,
    // Listed by some clients for JPEG; read as Jpeg.
    JpegAlias = 24,
    GraySolid = 25,
    GrayLossless = 26,
    GrayDelta = 27,
    GrayJpeg = 28,
    TileLanes = 29,
    DesktopSize = -223,
    ScreenLayout = -222,
    PointerPos = -232,
    RichCursor = -239,
    CursorWithAlpha = -314,
    UpdateMark = -350,
    // JPEG quality levels 0 to 9.
    QualityLowest = -32,
    QualityHighest = -23,
};
} // namespace Encoding

// The security step of the handshake: the one type offered, and the result that follows it.
namespace SecurityType {
enum : uint8_t {
    NoAuthentication = 1,
};
} // namespace SecurityType

namespace SecurityResult {
enum : uint32_t {
    Ok = 0,
    Failed = 1,
};
} // namespace SecurityResult

// How far a session's handshake has come; the broadcasts act only once it is Ready.
namespace HandshakeState {
enum : int32_t {
    New = 0,
    OfferingSecurity = 1,
    SecurityOffered = 2,
    SecurityDone = 3,
    Ready = 4,
};
} // namespace HandshakeState

} // namespace Vymora
