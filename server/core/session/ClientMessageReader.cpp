#include "server/core/session/ClientMessageReader.h"

#include "server/base/Log.h"
#include "server/base/RfbNumbers.h"
#include "server/base/ServerConfig.h"
#include "server/core/link/ILink.h"
#include "server/core/session/ClientMessageHandler.h"
#include "server/core/session/ClientTextIntake.h"
#include "server/core/session/RfbWire.h"
#include "server/trace/FlightScope.h"

#include <string>
#include <vector>

namespace Vymora {

namespace {

constexpr uint16_t kSpanInput = 9;

// The value of the two-byte messages: the lanes opened, the panel's rate and the device's settings.
uint8_t readValueByte(IStream &in)
{
    uint8_t value = 0;
    in.readU8(value);
    return value;
}

} // namespace

ClientMessageReader::ClientMessageReader(ILink &link, ClientTextIntake &text, ClientMessageHandler &handler,
                                         const std::atomic<bool> &stop)
    : link(link), text(text), handler(handler), stop(stop)
{}

ClientMessageReader::Read ClientMessageReader::readMessage()
{
    wanted = 1;
    if (link.bytesAvailable() < 1)
        return Read::Waiting;
    if (text.active())
        return continueClientText() ? Read::Handled : Read::Waiting;
    uint8_t type = 0;
    if (link.peek(reinterpret_cast<char *>(&type), 1) != 1)
        return Read::Waiting;
    const int64_t readable = link.bytesAvailable();
    const int64_t length = messageLength(type, readable);
    if (length == -2) {
        wanted = readable + 1;
        return Read::Waiting;
    }
    if (length == -1) {
        link.read(reinterpret_cast<char *>(&type), 1);
        return Read::Handled;
    }
    if (length > kMaxMessageBytes) {
        logErr("oversized message (" + std::to_string(length) + " bytes), disconnecting");
        return Read::Oversized;
    }
    // A client's text is taken as it arrives: only its header has to be here.
    if (readable < length && type != ClientMessage::ClientCutText) {
        wanted = length;
        return Read::Waiting;
    }
    link.read(reinterpret_cast<char *>(&type), 1);
    if (type != ClientMessage::FramebufferUpdateRequest) {
        handleMessage(type);
        return Read::Handled;
    }
    const UpdateRequest asked = readUpdateRequest(*link.stream());
    handler.takeRequest(asked.incremental, asked.rect);
    return Read::Handled;
}

int64_t ClientMessageReader::messageLength(uint8_t type, int64_t readable)
{
    const int fieldEnd = clientLengthFieldEnd(type);
    uint8_t head[8] = {};
    if (fieldEnd > 0 && (readable < fieldEnd || link.peek(reinterpret_cast<char *>(head), fieldEnd) != fieldEnd))
        return -2;
    return clientMessageLength(type, head, link.byteOrder() == 1);
}

void ClientMessageReader::handleMessage(uint8_t type)
{
    FlightScope span(kSpanInput);
    IStream *in = link.stream();
    switch (type) {
    case ClientMessage::SetPixelFormat: {
        uint8_t wire[19];
        in->readRaw(reinterpret_cast<char *>(wire), 19);
        handler.applyPixelFormat(PixelFormat::fromWire(wire + 3));
        break;
    }
    case ClientMessage::FixColourMapEntries: {
        uint8_t pad = 0;
        uint16_t first = 0, count = 0;
        in->readU8(pad).readU16(first).readU16(count);
        in->skip(int(count) * 6);
        break;
    }
    case ClientMessage::SetEncodings:
        readSetEncodings();
        break;
    case ClientMessage::KeyEvent: {
        uint8_t down = 0;
        uint16_t pad = 0;
        uint32_t keysym = 0;
        in->readU8(down).readU16(pad).readU32(keysym);
        handler.handleKeyEvent(keysym, down != 0);
        break;
    }
    case ClientMessage::PointerEvent: {
        uint8_t mask = 0;
        uint16_t x = 0, y = 0;
        in->readU8(mask).readU16(x).readU16(y);
        handler.handlePointerEvent(mask, x, y);
        break;
    }
    case ClientMessage::ClientCutText:
        startClientText();
        break;
    case ClientMessage::LanesOpened:
        handler.onLanesOpened(readValueByte(*in));
        break;
    case ClientMessage::PanelRate:
        handler.handlePanelRate(readValueByte(*in));
        break;
    default:
        handler.handleDeviceByte(type, readValueByte(*in));
        break;
    }
}

void ClientMessageReader::readSetEncodings()
{
    uint8_t pad = 0;
    uint16_t count = 0;
    IStream *in = link.stream();
    in->readU8(pad).readU16(count);
    std::vector<int32_t> listed;
    listed.reserve(count);
    for (uint16_t i = 0; i < count; ++i) {
        int32_t encoding = 0;
        in->readI32(encoding);
        listed.push_back(encoding == Encoding::JpegAlias ? int32_t(Encoding::Jpeg) : encoding);
    }
    handler.handleSetEncodings(std::move(listed));
}

void ClientMessageReader::startClientText()
{
    uint8_t pad[3];
    uint32_t length = 0;
    IStream *in = link.stream();
    in->readRaw(reinterpret_cast<char *>(pad), 3);
    in->readU32(length);
    text.begin(length, serverConfig().clipboardSync);
    continueClientText();
}

// True once the text in progress is complete (and handed on, when it was kept). A text whose last
// byte came after the stop began is dropped, as one still waiting for the clipboard is: the session
// ends without handing it on.
bool ClientMessageReader::continueClientText()
{
    // The intake stops only once the link has nothing more (or the session ends): the text's next
    // bytes wake the session like any message's.
    if (!text.feed(link, &stop))
        return false;
    if (text.kept() && !stop.load()) {
        const uint64_t arrival = text.arrival();
        const size_t hash = text.hash();
        handler.handleClientText(text.takeText(), arrival, hash);
    }
    text.reset();
    return true;
}

} // namespace Vymora
