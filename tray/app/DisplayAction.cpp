/*
 * Splits an action at its colon and passes the value to one setter of the tray, so "mirror:1" ends
 * in userSetMirrorMode(true).
 */
#include "tray/app/DisplayAction.h"

#include "tray/app/Tray.h"

void applyDisplayAction(Tray &tray, const QString &action)
{
    const QStringList parts = action.split(QLatin1Char(':'), Qt::KeepEmptyParts, Qt::CaseSensitive);
    if (parts.size() != 2)
        return;
    // For the switches, any number but 0 means on.
    const int value = parts[1].toInt();
    const QString &key = parts[0];
    if (key == QLatin1String("best"))
        tray.setResEnable(value != 0);
    else if (key == QLatin1String("preset"))
        tray.setPreset(value);
    else if (key == QLatin1String("mirror"))
        tray.userSetMirrorMode(value != 0);
    else if (key == QLatin1String("portrait"))
        tray.setPortrait(value != 0);
}
