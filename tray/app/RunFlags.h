#pragma once
// What the start-up keeps of a normal run besides its objects.

struct RunFlags {
    bool quitting = false;    // set by every quit trigger, never cleared
    bool loopRunning = false; // set once the event loop runs
};
