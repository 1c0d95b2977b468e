#include "server/core/session/ClientHandshake.h"

#include "server/base/Log.h"
#include "server/base/RfbNumbers.h"
#include "server/base/ServerConfig.h"
#include "server/core/link/ILink.h"
#include "server/core/session/RfbWire.h"
#include "server/encoders/FormatRules.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace Vymora {

namespace {

constexpr int kHandshakeWaitMs = 30000;
const char kServerName[] = "Vymora";
const char kSecurityFailure[] = "unsupported security type";
using Clock = std::chrono::steady_clock;

// Bytes a client chose, fit for one log line: anything but printable ASCII, and the backslash, as
// \xNN, so that no client can start a line of its own or imitate one of ours.
std::string escapedClientBytes(const std::string &bytes)
{
    std::string out;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F && u != '\\') {
            out += c;
            continue;
        }
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X", unsigned(u));
        out += hex;
    }
    return out;
}

} // namespace

ClientHandshake::ClientHandshake(ILink &link, const std::atomic<bool> &stop) : link(link), stop(stop) {}

bool ClientHandshake::waitForBytes(int64_t n, int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        if (stop.load())
            return false;
        if (link.bytesAvailable() >= n)
            return true;
        if (!link.isConnected() || Clock::now() >= deadline)
            return false;
        link.waitForReadyRead(10);
    }
}

bool ClientHandshake::greet()
{
    if (!waitForBytes(12, kHandshakeWaitMs))
        return false;
    char text[13] = {};
    if (link.read(text, 12) < 12)
        return false;
    std::string received(text, 12);
    if (received.back() == '\n')
        received.pop_back();
    logOut("client protocol: " + escapedClientBytes(received));
    parseVersion(text);

    state_ = HandshakeState::OfferingSecurity;
    IBuffer *out = link.buffer();
    if (minor_ >= 7) {
        out->writeU8(1).writeU8(SecurityType::NoAuthentication);
    } else {
        out->writeU32(SecurityType::NoAuthentication);
        logOut("offering (legacy): None");
    }
    out->flush();
    state_ = HandshakeState::SecurityOffered;
    if (!negotiateSecurity())
        return false;

    state_ = HandshakeState::SecurityDone;
    if (!waitForBytes(1, kHandshakeWaitMs))
        return false;
    uint8_t shared = 0;
    if (link.read(reinterpret_cast<char *>(&shared), 1) < 1)
        return false;
    logOut("received client init");
    return true;
}

void ClientHandshake::parseVersion(const char *text)
{
    int major = 3;
    int minor = 8;
    if (std::strncmp(text, "RFB ", 4) == 0) {
        major = std::atoi(text + 4);
        minor = std::atoi(text + 8);
    }
    major_ = major;
    minor_ = minor;
    logOut("    parsed version: " + std::to_string(major) + "." + std::to_string(minor) + (legacy() ? " (legacy)" : ""));
}

bool ClientHandshake::negotiateSecurity()
{
    if (minor_ < 7) {
        logOut("legacy client: proceeding with None auth");
        return true;
    }
    if (!waitForBytes(1, kHandshakeWaitMs))
        return false;
    uint8_t choice = 0;
    if (link.read(reinterpret_cast<char *>(&choice), 1) < 1)
        return false;
    // Standard RFB 3.7 has no SecurityResult after None; the own dialect always sends it.
    const bool sendsResult = serverConfig().ownProtocol || minor_ >= 8;
    if (choice == SecurityType::NoAuthentication) {
        if (sendsResult) {
            link.buffer()->writeU32(SecurityResult::Ok);
            link.buffer()->flush();
        }
        return true;
    }
    logErr("unsupported security type (auth plugin unavailable)");
    failSecurity();
    return false;
}

// A failed SecurityResult, with the reason string that standard 3.8 clients read before the close.
void ClientHandshake::failSecurity()
{
    IBuffer *out = link.buffer();
    const bool ownDialect = serverConfig().ownProtocol;
    if (ownDialect || minor_ >= 8) {
        out->writeU32(SecurityResult::Failed);
        if (!ownDialect)
            writeLengthPrefixed(*out, kSecurityFailure, int(sizeof kSecurityFailure - 1));
        out->flush();
    }
    // The answer is queued on the link's writer: let it leave before the close.
    link.waitForBytesWritten(1000);
    link.close();
}

PixelFormat ClientHandshake::sendServerInit(int32_t width, int32_t height)
{
    logOut("sending server init...");
    IBuffer *out = link.buffer();
    const PixelFormat advertised = advertiseFormat();
    writeServerInit(*out, width, height, advertised, kServerName, int(sizeof kServerName - 1));
    out->flush();
    logOut("sent server init");
    state_ = HandshakeState::Ready;
    return advertised;
}

// The advertised pixel format. A session starts in it, so a client that never sends SetPixelFormat
// gets the pixels it was promised (under -Q that is not the native format).
PixelFormat ClientHandshake::advertiseFormat()
{
    const ServerConfig &config = serverConfig();
    if (config.forceFormat == 1) {
        logOut("    advertising 15-bit color in 16bpp (-Q flag)");
        return forcedClientFormat(1);
    }
    if (config.forceFormat == 2) {
        logOut(config.forceFormatDither ? "    advertising 6-bit color with Bayer dithering in 8bpp (-Q @ flag)"
                                        : "    advertising 6-bit color in 8bpp (-Q ! flag)");
        return forcedClientFormat(2);
    }
    return nativePixelFormat();
}

} // namespace Vymora
