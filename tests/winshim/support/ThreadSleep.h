#pragma once
// Whether a thread of this process sleeps, from /proc: a test that counts a thread's wake-ups, or waits
// for it to block, reads them there rather than guessing a time.
#include <sys/types.h>

// False when /proc tells nothing of the thread's state here (as under some emulators).
bool threadStateReadable(pid_t tid);
// The thread's voluntary context switches in switches; true when it sleeps now.
bool threadSleeps(pid_t tid, long &switches);
// Waits for the thread's next sleep (at once when it sleeps); its voluntary switches then.
long nextSleep(pid_t tid);
