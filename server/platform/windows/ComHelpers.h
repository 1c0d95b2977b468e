#pragma once
// Small helpers for the COM objects of the capture backends.
#include "winapi.h"

namespace Vymora {

// Releases the object when there is one and forgets it, so a second call does nothing.
template <typename T>
void releaseCom(T *&object)
{
    if (object)
        object->Release();
    object = nullptr;
}

// An HRESULT as the unsigned number the failure lines print in hexadecimal.
inline unsigned hex(HRESULT hr)
{
    return unsigned(uint32_t(hr));
}

} // namespace Vymora
