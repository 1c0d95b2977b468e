#include "tray/ui/ShellActions.h"

#include "tray/app/TrayLog.h"

#include <QScreen>

bool promoteTrayIcon()
{
    logWarning("tray") << "this build cannot promote the tray icon yet";
    return false;
}

// No dialog can be shown yet: the call is recorded and nothing is written.
void saveTextWithDialog(const QString &text, const QString &suggestedName, const QString &title)
{
    LogLine line = logTrace("tray");
    line << "saveTextWithDialog " << suggestedName << " (" << title << ", " << int(text.size()) << " characters)";
}

QRect availableRect(QScreen *screen)
{
    if (!screen)
        return QRect();
    const QRect available = screen->availableGeometry();
    if (!available.isEmpty() && screen->geometry().contains(available))
        return available;
    return screen->geometry();
}
