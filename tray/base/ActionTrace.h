#pragma once
// The UI trace's action records: what a tray component is about to do, in the tray log (category
// "ui"). Beside the log, so that the windows' own code can trace without the window watching above it.
#include <QString>

#include <functional>

void traceAction(const QString &who, const QString &what, const QString &detail);
// The same record for an action the user asked for (a click on the icon): a window that the user
// shows and hides in quick turns is not flipping by itself.
void traceUserAction(const QString &who, const QString &what, const QString &detail);
// How many user actions were traced in this process so far.
int userActionCount();
// Runs act as a step the user asked for through a script of theirs (the stage's walk and picker, the
// probe): the windows it shows and hides are no more flipping by themselves than at a click.
void runAskedFor(const std::function<void()> &act);
// True while an act given to runAskedFor runs.
bool askedForActRunning();
