#pragma once
// The calling thread's apartment as RoInitialize and RoUninitialize keep it: entered with a depth
// count, or joined to an apartment of the other kind (a forced RPC_E_CHANGED_MODE), in which the
// runtime still works. Internal to the stand-in and its tests.
namespace winshim {

// How many RoInitialize calls of this thread are not yet undone.
int apartmentDepth();
// Whether this thread may use the runtime: it entered an apartment or is in one of the other kind.
bool apartmentUsable();

} // namespace winshim
