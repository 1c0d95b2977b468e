#pragma once
// Simulated processes beside the real ones: the programs of a Windows desktop that Linux does not run,
// such as Explorer. They live in the machine file's member "simulatedProcesses", an array of
// {"pid", "image": Windows path of the program, "session" (the caller's without it), "user" (account
// name of its token), "refuseTerminate": true, "deniedAccess": access bits OpenProcess refuses,
// "savesOnExit": registry keys and values in the registry member's form, written when it is
// terminated, "exitCode": present once it has ended}. Their ids lie above any Linux process id, so the
// two kinds never meet. Internal to the stand-in.
#include "winshim/base/WinBase.h"
#include "winshim/machine/MachineJson.h"

#include <string>
#include <vector>

namespace winshim {

// The first id given to a process started here; Linux ids stay below 4194304.
constexpr DWORD firstSimulatedPid = 5000000;

// The entry of pid, running or ended; null when pid is not simulated.
Json simulatedProcess(DWORD pid);
bool simulatedRunning(DWORD pid);
// The entries of the running simulated processes.
std::vector<Json> runningSimulatedProcesses();

// A handle to simulated pid, or null with ERROR_ACCESS_DENIED when its entry refuses access.
HANDLE openSimulatedProcess(DWORD pid, DWORD access);
// The pid of a simulated process handle; false for any other handle.
bool simulatedHandlePid(HANDLE handle, DWORD &pid);

// Terminates pid: what it saves on exit goes into the registry, then it is marked ended with code.
// False with ERROR_ACCESS_DENIED when it refuses.
bool endSimulatedProcess(DWORD pid, DWORD code);
// Adds a running process of image for user in session; its id.
DWORD startSimulatedProcess(const std::string &image, const std::string &user, DWORD session);

} // namespace winshim
