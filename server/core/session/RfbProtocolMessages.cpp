// RfbProtocol's handling of the client's messages, which its ClientMessageReader reads: the pixel
// format and encodings, input, the client's texts, the lanes it opened and the device's settings.
#include "server/core/session/RfbProtocol.h"

#include "common/DebugReport.h"
#include "server/base/Log.h"
#include "server/base/RfbNumbers.h"
#include "server/base/ServerConfig.h"
#include "server/core/session/Server.h"
#include "server/encoders/FormatRules.h"
#include "server/platform/SysCapture.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace Vymora {

namespace {

// A client chooses how many encodings it lists: the log line shows this many and then "…".
constexpr size_t kMostLoggedEncodings = 40;

// " (name)" after an encoding's number in the log, or nothing for an encoding without a name.
std::string encodingLabel(int32_t encoding)
{
    const std::string name = EncoderSet::name(encoding);
    return name.empty() ? name : " (" + name + ")";
}

} // namespace

// The echo check keeps the client's last text as the length and hash of its bytes only: a session
// that once sent a large text does not keep a copy of it while it stays connected. A text is the
// client's own when it would reach the client as the very bytes it sent.
bool RfbProtocol::isLastClientText(const QString &text) const
{
    const QByteArray bytes = Clip::encodeText(text);
    return size_t(bytes.size()) == lastClientTextLength &&
           ClientTextHash::of(bytes.constData(), size_t(bytes.size())) == lastClientTextHash;
}

void RfbProtocol::readInputGeometry(bool all)
{
    double scale = inputGeometry.scale;
    int32_t sw = inputGeometry.sourceWidth, sh = inputGeometry.sourceHeight;
    int32_t l = inputGeometry.left, t = inputGeometry.top, r = inputGeometry.right, b = inputGeometry.bottom;
    if (capture) {
        CaptureContext::LockedSource locked = capture->lockSource();
        if (SysCapture *source = locked.get()) {
            scale = source->displayScale();
            source->sourceSize(sw, sh);
            source->screenRect(l, t, r, b);
        } else if (all) {
            scale = 1.0;
            sw = sh = 0;
        }
    } else if (all) {
        scale = 1.0;
        sw = sh = 0;
    }
    if (all || scale != inputGeometry.scale)
        input->setSimScale(scale);
    if (all || sw != inputGeometry.sourceWidth || sh != inputGeometry.sourceHeight)
        input->setSourceSize(sw, sh);
    if (all || l != inputGeometry.left || t != inputGeometry.top || r != inputGeometry.right || b != inputGeometry.bottom)
        input->setCaptureRect(l, t, r, b);
    inputGeometry = {scale, sw, sh, l, t, r, b};
}

void RfbProtocol::applyPixelFormat(PixelFormat format)
{
    const ServerConfig &config = serverConfig();
    logOut("client requested format:\n    " + std::to_string(format.bitsPerPixel) + " bpp, depth=" +
           std::to_string(format.depth) + ", " + (format.bigEndian == 0 ? "little" : "big") +
           "-endian, trueColor=" + std::to_string(format.trueColour) + "\n    rgb max: (" +
           std::to_string(format.redMax) + "," + std::to_string(format.greenMax) + "," +
           std::to_string(format.blueMax) + ")\n    rgb shift: (" + std::to_string(format.redShift) + "," +
           std::to_string(format.greenShift) + "," + std::to_string(format.blueShift) + ")");
    if (config.forceFormat == 1) {
        logOut("    overriding to 15-bit color in 16bpp (-Q flag)");
        if (format.bitsPerPixel != 16) {
            PixelFormat forced = forcedClientFormat(1);
            forced.bigEndian = format.bigEndian;
            std::memcpy(forced.padding, format.padding, 3);
            format = forced;
        }
    } else if (config.forceFormat == 2 && format.bitsPerPixel != 8) {
        PixelFormat forced = forcedClientFormat(2);
        forced.bigEndian = format.bigEndian;
        std::memcpy(forced.padding, format.padding, 3);
        format = forced;
        logOut(config.forceFormatDither ? "    overriding to 8bpp with Bayer dithering (-Q @ flag)"
                                        : "    overriding to 8bpp (-Q ! flag)");
    }
    if (server)
        server->invalidateCrosshair();
    if (format.trueColour == 0) {
        logOut("    palette-based (indexed color) formats not supported");
        return;
    }
    // Every pixel would be 0 whatever the screen shows: there is nothing to encode.
    if (format.redMax == 0 && format.greenMax == 0 && format.blueMax == 0) {
        logOut("    no colour channel (every maximum is 0)");
        return;
    }
    if (format.bitsPerPixel == 8) {
        const int total = channelBits(format.redMax) + channelBits(format.greenMax) + channelBits(format.blueMax);
        if (total == 0 || total > 8) {
            logOut("    invalid 8-bit color depth configuration (total bits: " + std::to_string(total) + ")");
            return;
        }
    }
    if (format.bitsPerPixel != 8 && format.bitsPerPixel != 16 && format.bitsPerPixel != 24 &&
        format.bitsPerPixel != 32) {
        logOut("    unsupported format");
        return;
    }
    // The translator and encoders shift by these numbers: a channel must stay inside its pixel.
    if (!pixelFormatFits(format)) {
        logOut("    channel shifts do not fit " + std::to_string(format.bitsPerPixel) + " bits per pixel");
        return;
    }
    // Tiles the client holds were drawn from the old format (a red-only one gets gray JPEGs): the
    // same pixels must not be named into a picture of the new one.
    if (format != clientFormat)
        writer.forgetNamedTiles();
    clientFormat = format;
    cursor.followClientFormat(format, sessionColor);
    if (format.greenMax == 0 && format.blueMax == 0 && format.redMax != 0)
        logOut("    grayscale mode detected, red channel only\n    enabling grayscale capture optimizations");
    encoderSet->setPixelFormat(format);
    logOut(format == nativePixelFormat() ? "    pixel format accepted, no conversion needed!"
                                         : "    pixel format accepted!");
}

void RfbProtocol::handleSetEncodings(std::vector<int32_t> listed)
{
    encodings = std::move(listed);
    encodingSet = std::set<int32_t>(encodings.begin(), encodings.end());
    applyEncodings();

    const bool namedTilesEnabled = encodingSet.count(Encoding::NamedTile) != 0;
    writer.setNamedTilesEnabled(namedTilesEnabled);
    if (namedTilesEnabled)
        logOut("    client holds named tiles (23)");
    copyRectEnabled = encodingSet.count(Encoding::CopyRect) != 0;
    if (copyRectEnabled)
        logOut("    client can copy within its own screen (1)");
    const bool updateMarkEnabled = encodingSet.count(Encoding::UpdateMark) != 0;
    writer.setUpdateMarkEnabled(updateMarkEnabled);
    if (updateMarkEnabled)
        logOut("    client reads the update mark (-350)");
    if (encodingSet.count(Encoding::TileLanes) != 0)
        offerLanes();
    cursorCapable.store(encodingSet.count(Encoding::RichCursor) != 0 ||
                        encodingSet.count(Encoding::CursorWithAlpha) != 0);
    if (server)
        server->invalidateCrosshair();
}

void RfbProtocol::applyEncodings()
{
    const ServerConfig &config = serverConfig();
    prefs.parse(encodings, *encoderSet);
    if (config.hyperJpg)
        encoderSet->drop(Encoding::Jpeg);
    if (config.jpegQuality > 0) {
        encoderSet->setJpegQuality(config.jpegQuality);
        logOut("    jpg quality: " + std::to_string(config.jpegQuality) + "% (forced via -j flag)");
    } else if (prefs.qualityLevel() >= 0) {
        const int quality = prefs.qualityLevel() * 8 + 25;
        encoderSet->setJpegQuality(quality);
        logOut("    jpg quality: " + std::to_string(quality) + "% (level " + std::to_string(prefs.qualityLevel()) + ")");
    }
    cursor.reset();
    std::string line = "client encodings: ";
    for (size_t i = 0; i < encodings.size() && i < kMostLoggedEncodings; ++i)
        line += std::to_string(encodings[i]) + " ";
    if (encodings.size() > kMostLoggedEncodings)
        line += "… ";
    line += "\n    preferred encoding: " + std::to_string(prefs.preferred()) + encodingLabel(prefs.preferred());
    logOut(line);
    if (encodingSet.count(Encoding::DesktopSize))
        logOut("    client supports DesktopSize (-223)");
    if (encodingSet.count(Encoding::ScreenLayout))
        logOut("    client supports DesktopConfiguration (-222)");
}

void RfbProtocol::handleKeyEvent(uint32_t keysym, bool down)
{
    input->key(keysym, down);
}

void RfbProtocol::handlePointerEvent(uint8_t mask, uint16_t x, uint16_t y)
{
    readInputGeometry(false);
    input->pointer(x, y, mask);
}

// The client's bytes travel on as they came, unconverted: the clipboard backend converts the one text
// the writer gives it, once, and a text that a newer one replaces before its write costs nothing more.
void RfbProtocol::handleClientText(std::string bytes, uint64_t arrival, size_t hash)
{
    logSetting("client text of " + std::to_string(bytes.size()) + " bytes received");
    if (bytes.compare(0, sizeof kDebugReportMark - 1, kDebugReportMark) == 0) {
        deliverDebugReport(Clip::decodeText(QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()))));
        return;
    }
    if (bytes.size() == lastClientTextLength && hash == lastClientTextHash)
        return;
    lastClientTextLength = bytes.size();
    lastClientTextHash = hash;
    if (!server)
        return;
    // Decoded only for whoever watches the texts besides the clipboard.
    if (server->copiesWatched())
        emit server->clientCopied(Clip::decodeText(QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()))));
    const auto encoding = serverConfig().ownProtocol ? SysClip::Encoding::Utf8 : SysClip::Encoding::Latin1;
    server->copyClientText(ClientText{std::move(bytes), encoding, arrival});
}

void RfbProtocol::deliverDebugReport(const QString &text)
{
    const QString content = text.mid(int(sizeof kDebugReportMark - 1)) +
                            QStringLiteral("\nSERVER v%1").arg(QCoreApplication::applicationVersion());
    // Beyond the bound the tray would not take the line: the report ends here, with its size.
    const int64_t size = content.toUtf8().size();
    if (size > kMostDebugReportBytes) {
        logErr("client debug report of %lld bytes dropped: a report carries at most %lld bytes",
               static_cast<long long>(size), static_cast<long long>(kMostDebugReportBytes));
        return;
    }
    if (server)
        emit server->clientDebugBeamReceived(content);
}

// The line about a client setting, when the second's allowance has room.
void RfbProtocol::logSetting(std::string line)
{
    if (settingLineAllowance.admit(line))
        logOut(line);
}

void RfbProtocol::handlePanelRate(uint8_t rate)
{
    if (rate < 30 || rate > 240) {
        logSetting("client reported invalid refresh rate: " + std::to_string(rate) + "Hz, ignoring");
        return;
    }
    int64_t divisor = 1;
    const int32_t ceiling = serverConfig().videoHzCeiling;
    if (link->isNetworkLink() && ceiling > 0 && rate > ceiling) {
        divisor = 2;
        while (divisor * ceiling < rate)
            ++divisor;
    }
    frameInterval = divisor * 1000000 / rate;
    setFrameInterval(frameInterval);
    emit clientPanelRate(rate);
    char line[160];
    std::snprintf(line, sizeof line, "client panel %dHz -> video %gHz (%gms, one frame every %lld refresh%s)%s",
                  int(rate), 1000000.0 / double(frameInterval), double(frameInterval) / 1000.0,
                  static_cast<long long>(divisor), divisor != 1 ? "es" : "", divisor > 1 ? " - network ceiling" : "");
    logSetting(line);
}

void RfbProtocol::handleDeviceByte(uint8_t type, uint8_t value)
{
    if (type == ClientMessage::Orientation) {
        logSetting(std::string("client orientation: ") + (value != 0 ? "portrait" : "landscape"));
        emit clientOrientationReceived(value != 0);
    } else if (type == ClientMessage::Backlight) {
        logSetting("client backlight: " + std::to_string(value) + "%");
        emit clientBacklightReceived(value);
    } else {
        logSetting("client warmth: " + std::to_string(value) + "%");
        emit clientWarmthReceived(value);
    }
}

} // namespace Vymora
