#pragma once
// The window platform the tray starts on. The one-shot commands open no window, so they run on the
// off-screen platform and answer where no display can be reached; a run that needs a display and
// cannot reach one ends with one line and exit code 1 instead of Qt's abort.

// Before the application object is made.
void preparePlatform(int argc, char **argv);
// Once it exists: a fatal message aborts again, as everywhere else.
void platformStarted();
