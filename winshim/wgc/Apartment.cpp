#include "winshim/wgc/Apartment.h"

#include "winshim/dxgi/DxgiFaults.h"
#include "winshim/machine/Machine.h"
#include "winshim/wgc/WinGraphicsCapture.h"

namespace {

struct ThreadApartment {
    int depth = 0;
    RO_INIT_TYPE kind = RO_INIT_MULTITHREADED;
    bool otherKind = false;
};

thread_local ThreadApartment apartment;

} // namespace

namespace winshim {

int apartmentDepth()
{
    return apartment.depth;
}

bool apartmentUsable()
{
    return apartment.depth > 0 || apartment.otherKind;
}

} // namespace winshim

HRESULT WINAPI RoInitialize(RO_INIT_TYPE initType)
{
    HRESULT forced = S_OK;
    if (winshim::forcedResult("RoInitialize", RPC_E_CHANGED_MODE, forced)) {
        // Somebody else put this thread into an apartment of the other kind.
        apartment.otherKind = apartment.otherKind || forced == RPC_E_CHANGED_MODE;
        return forced;
    }
    if (apartment.depth > 0 && apartment.kind != initType)
        return RPC_E_CHANGED_MODE;
    apartment.kind = initType;
    return ++apartment.depth == 1 ? S_OK : S_FALSE;
}

void WINAPI RoUninitialize()
{
    winshim::Json fault;
    winshim::takeFault("RoUninitialize", fault);
    // A thread that never entered leaves nothing, as on Windows.
    if (apartment.depth > 0)
        --apartment.depth;
}
