#pragma once
// Explorer, the Windows shell, as the icon promotion stops and restarts it: found by its program in
// the Windows folder and the caller's session, copied token and all so it comes back under the
// user's own account.
#include <QList>

using HANDLE = void *;

// The ids of the Explorer processes of this session; empty when the session cannot be learned.
QList<quint32> findExplorerProcesses();
// A primary token copied from process pid's, for starting Explorer again as its user; null when any
// step is refused.
HANDLE copyExplorerToken(quint32 pid);
// Terminates each process and waits up to 10 s for it to end; how many were stopped.
int stopExplorers(const QList<quint32> &pids);
// Starts Explorer with token (when given and it works), else as this process's user; true once it
// runs.
bool restartExplorer(HANDLE token);
