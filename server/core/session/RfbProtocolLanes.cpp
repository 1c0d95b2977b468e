// RfbProtocol's tile lanes: the offer (message 251), the client's report (message 250), the lanes'
// health and closing them with the session. The UpdateWriter sends an update's tiles over them.
#include "server/core/session/RfbProtocol.h"

#include "server/base/Log.h"
#include "server/base/RfbNumbers.h"
#include "server/base/ServerConfig.h"
#include "server/core/link/ILink.h"
#include "server/core/link/LaneServer.h"
#include "server/core/session/Server.h"

#include "winapi.h"

#include <string>

namespace Vymora {

namespace {

constexpr uint8_t kLanesOffered = 4;

// A fresh token from the system's cryptographic source, so that no client can guess another
// session's token from its own; never 0.
uint64_t drawToken()
{
    uint64_t token = 0;
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&token), sizeof(token),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        return 0;
    return token == 0 ? 1 : token;
}

} // namespace

void RfbProtocol::offerLanes()
{
    if (laneToken != 0 || !serverConfig().ownProtocol || !link)
        return;
    const int32_t serverPort = server ? server->tcpPort() : 0;
    const uint16_t hint = serverPort >= 1 && serverPort <= 65534 ? uint16_t(serverPort + 1) : 0;
    const uint16_t port = LaneServer::instance().listen(hint);
    if (port == 0)
        return;
    const uint64_t token = drawToken();
    if (token == 0) {
        logErr("no random token for the tile lanes - tiles will stay on the one connection");
        return;
    }
    laneToken = token;
    LaneSet *set = &lanes;
    // A lane that arrives while the session sleeps wakes it, so that it starts carrying at once.
    LaneServer::instance().expect(token, [this, set](int socket, uint8_t laneNumber) {
        set->add(socket, laneNumber);
        wake();
    });
    IBuffer *out = link->buffer();
    out->writeU8(ServerMessage::LaneOffer).writeU8(kLanesOffered).writeU16(port).writeU64(token);
    out->flush();
    logOut("    offered %d tile lanes on port %u", int(kLanesOffered), unsigned(port));
}

void RfbProtocol::onLanesOpened(uint8_t opened)
{
    const size_t arrived = lanes.count();
    if (opened != arrived)
        logErr("client opened %u lanes but %zu arrived; using the ones that did", unsigned(opened), arrived);
    // Lanes still on their way (greeted after this report) join the set when they arrive: the token
    // stays registered until as many as the client opened are in.
    lanesReported = opened;
    joinArrivedLanes();
}

void RfbProtocol::joinArrivedLanes()
{
    if (lanesReported == 0 || laneToken == 0)
        return;
    const size_t arrived = lanes.count();
    if (arrived == 0)
        return;
    // The token is forgotten before the lanes are said to carry, so that a lane greeted after that
    // line is always one nobody waits for.
    if (arrived >= lanesReported || arrived >= LaneSet::kMostLanes) {
        LaneServer::instance().forget(laneToken);
        lanesReported = 0;
    }
    if (!lanes.isReady()) {
        lanes.setReady();
        logOut("    %zu tile lanes carrying", arrived);
    }
}

// A dead lane lost what it held, tiles the client was told to expect: the session cannot go on.
bool RfbProtocol::lanesHealthy()
{
    if (!lanes.isReady() || !lanes.anyDead())
        return true;
    logErr("a tile lane was lost - dropping the session rather than stranding its tiles");
    dropLink();
    return false;
}

// Forgotten first: after forget() the lane server can no longer add to this set.
void RfbProtocol::closeLanes()
{
    if (laneToken != 0) {
        LaneServer::instance().forget(laneToken);
        laneToken = 0;
    }
    lanes.closeAll();
}

} // namespace Vymora
