#pragma once
// One-off shell actions of the user interface: promoting the tray icon out of the overflow area
// and saving a text through a dialog.
#include <QString>

// True when the icon now sits in front (or already did); false, logged in "tray", otherwise.
bool promoteTrayIcon();
// Asks where to save text (a save dialog in the Downloads folder proposing fileName, "Text Files
// (*.txt)") and writes it there as UTF-8, in place. False when the dialog was cancelled, the file
// could not be opened, or any byte of the write failed (a full disk); the caller says what went wrong.
bool saveTextWithDialog(const QString &text, const QString &fileName, const QString &caption);
// Writes text to path as UTF-8, in place; false when the file could not be opened or any byte of the
// write failed.
bool writeTextFile(const QString &path, const QString &text);
