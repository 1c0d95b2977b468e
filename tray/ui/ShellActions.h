#pragma once
// One-off shell actions of the user interface: promoting the tray icon out of the overflow area,
// saving a text through a dialog, and a screen's work area.
#include <QRect>
#include <QString>

class QScreen;

// True when the icon now sits in front (or already did); false, logged in "tray", otherwise.
bool promoteTrayIcon();
void saveTextWithDialog(const QString &text, const QString &suggestedName, const QString &title);
// The screen's available geometry when it is not empty and lies inside the screen, else the whole
// screen.
QRect availableRect(QScreen *screen);
