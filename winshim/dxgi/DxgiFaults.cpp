#include "winshim/dxgi/DxgiFaults.h"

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

} // namespace winshim
