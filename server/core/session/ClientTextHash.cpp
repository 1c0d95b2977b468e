#include "server/core/session/ClientTextHash.h"

#include <QHashFunctions>

namespace Vymora {

size_t ClientTextHash::of(const char *bytes, size_t size)
{
    return ClientTextHash().finish(bytes, size);
}

void ClientTextHash::extend(const char *bytes, size_t size)
{
    for (; taken + kBlockBytes <= size; taken += kBlockBytes)
        value = qHashBits(bytes + taken, kBlockBytes, value);
}

size_t ClientTextHash::finish(const char *bytes, size_t size)
{
    extend(bytes, size);
    const size_t hash = qHashBits(bytes + taken, size - taken, value);
    *this = ClientTextHash();
    return hash;
}

} // namespace Vymora
