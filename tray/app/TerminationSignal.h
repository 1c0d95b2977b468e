#pragma once
// SIGINT and SIGTERM only raise a flag; the GUI thread's 100 ms poll takes it and quits in order.

void onTerminationSignal(int sig);
void installTerminationSignals();
// True once per signal: the flag is cleared as it is read.
bool takeTerminationFlag();
