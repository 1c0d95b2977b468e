#pragma once
// Who holds a TCP port: the system's own tables of listeners and processes, as the port-conflict
// window needs them.
#include <QString>

// The id of the process listening on port (IPv4 first, then IPv6); 0 when none is found.
int tcpPortOwner(int port);
// The account (without domain) that owns process pid; empty when it cannot be told.
QString processOwner(int pid);
// The file name of pid's program without its last extension; empty when it cannot be read.
QString processProgramName(int pid);
// The account running the tray.
QString currentUserName();
