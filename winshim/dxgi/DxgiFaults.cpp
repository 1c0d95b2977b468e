/*
 * Turns planned faults and missing modules into HRESULTs for the DXGI and Direct3D entry points;
 * result is written only when the answer is true.
 */
#include "winshim/dxgi/DxgiFaults.h"

#include "winshim/base/WinModule.h"
#include "winshim/machine/Machine.h"

namespace winshim {

bool forcedResult(const char *api, HRESULT fallback, HRESULT &result)
{
    Json fault;
    if (!takeFault(api, fault))
        return false;
    result = HRESULT(intOf(member(fault, "result"), fallback));
    return true;
}

bool moduleAbsent(std::initializer_list<const char16_t *> files, HRESULT &result)
{
    for (const char16_t *file : files) {
        // Loading is only a test of presence, so each module found is freed at once to keep the
        // load count balanced.
        HMODULE module = LoadLibraryExW(file, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (module) {
            FreeLibrary(module);
            continue;
        }
        result = HRESULT(0x8007007EL); // ERROR_MOD_NOT_FOUND as an HRESULT
        return true;
    }
    return false;
}

} // namespace winshim
