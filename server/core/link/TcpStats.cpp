#include "server/core/link/TcpStats.h"

#include "server/base/SteadyClock.h"

#include "winapi.h"

namespace Vymora {

void tcpStats(GoodputMeter &meter, int socket, LinkStats &stats)
{
    if (socket < 0)
        return;
    const SOCKET s = SOCKET(socket);
    int sendBuffer = 0;
    int length = sizeof(sendBuffer);
    if (getsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char *>(&sendBuffer), &length) == 0)
        stats.sendBuffer += sendBuffer;

    DWORD version = 0;
    TCP_INFO_v0 info{};
    DWORD returned = 0;
    if (WSAIoctl(s, SIO_TCP_INFO, &version, sizeof(version), &info, sizeof(info), &returned, nullptr, nullptr) == 0) {
        if (info.RttUs != 0)
            stats.rttUs = info.RttUs;
        stats.congestionWindow += info.Cwnd;
        stats.outstanding += info.BytesInFlight;
        const int64_t good = info.BytesOut > info.BytesRetrans ? int64_t(info.BytesOut - info.BytesRetrans) : 0;
        meter.sample(good, steadyNowUs());
    }
    stats.goodput += meter.goodput;
}

} // namespace Vymora
