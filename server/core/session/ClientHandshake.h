#pragma once
#include "server/base/PixelFormat.h"

#include <atomic>
#include <cstdint>

namespace Vymora {

class ILink;

// The RFB 3.8 handshake of one session, with security type None: the client's version, the security
// step, the client's init and the ServerInit. The session owns it and runs it once, on its thread.
class ClientHandshake {
public:
    // Both outlive the handshake: the session's link and its stop.
    ClientHandshake(ILink &link, const std::atomic<bool> &stop);

    // From the client's version to its init. False when the client left, stayed silent too long or
    // chose a security type there is none of (that link is closed).
    bool greet();
    // The ServerInit with the framebuffer's size, in the pixel format the session starts in, which it
    // returns: the native one, or the one -Q forces.
    PixelFormat sendServerInit(int32_t width, int32_t height);

    // The client's protocol version (3.8 until it said otherwise).
    int32_t major() const { return major_; }
    int32_t minor() const { return minor_; }
    bool legacy() const { return minor_ < 7; }
    // HandshakeState: Ready once the ServerInit went out.
    int32_t state() const { return state_; }

private:
    bool waitForBytes(int64_t n, int timeoutMs);
    void parseVersion(const char *text);
    bool negotiateSecurity();
    void failSecurity();
    static PixelFormat advertiseFormat();

    ILink &link;
    const std::atomic<bool> &stop;
    int32_t state_ = 0;
    int32_t major_ = 3;
    int32_t minor_ = 8;
};

} // namespace Vymora
