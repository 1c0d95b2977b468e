#include "fuzz/support/FuzzLink.h"

namespace Vymora::Fuzz {

FuzzLink::FuzzLink(const uint8_t *data, size_t size)
    : input(reinterpret_cast<const char *>(data), qsizetype(size)), reader(&device)
{
    device.setBuffer(&input);
    device.open(QIODevice::ReadOnly);
}

int64_t FuzzLink::bytesAvailable()
{
    const int64_t n = device.bytesAvailable();
    if (n == 0 && open && ++idlePolls >= kIdlePolls)
        open = false;
    return n;
}

int64_t FuzzLink::write(const char *data, int64_t n)
{
    if (n < 1)
        return 0;
    out.writeRaw(data, int(n));
    out.flush();
    return n;
}

// Nothing more will ever arrive: waiting for it is where the client hangs up.
bool FuzzLink::waitForReadyRead(int)
{
    open = false;
    return false;
}

void FuzzLink::setByteOrder(int littleEndian)
{
    out.setLittleEndian(littleEndian != 0);
    reader.setLittleEndian(littleEndian != 0);
}

} // namespace Vymora::Fuzz
