#include "winshim/base/WinLocalMemory.h"

#include <cstdlib>

HLOCAL WINAPI LocalFree(HLOCAL memory)
{
    std::free(memory);
    return nullptr;
}

namespace winshim {

void *localAlloc(size_t bytes)
{
    return std::malloc(bytes);
}

} // namespace winshim
