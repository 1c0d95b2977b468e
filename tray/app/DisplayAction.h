#pragma once
// A display action from another start of the program ("--display-test="), applied to the running
// tray: "best", "preset", "mirror" or "portrait", a colon and a decimal value.
#include <QString>

class Tray;

// Anything else (no colon, two colons, another key, a key in other case) is ignored; a value that is
// no number reads as 0.
void applyDisplayAction(Tray &tray, const QString &action);
