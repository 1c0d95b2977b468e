#pragma once
// How the capture backends print the COM results their failure lines report.
#include "winapi.h"

namespace Vymora {

// An HRESULT as the unsigned number the failure lines print in hexadecimal.
inline unsigned hex(HRESULT hr)
{
    return unsigned(uint32_t(hr));
}

} // namespace Vymora
