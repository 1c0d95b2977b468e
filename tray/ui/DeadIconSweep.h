#pragma once
// Icons left behind in the notification area by a copy of this program that died: the shell keeps a
// button until the pointer passes over it, so the sweep finds our buttons whose owner window is gone
// and moves the pointer over them for the shell. Every failure skips one button or one toolbar; the
// sweep never stands in the way of creating the icon. GUI thread only.
#include <QList>
#include <QString>

class RemoteToolbar;

// Asks the shell to drop each dead button with text tooltip in the main and overflow toolbars; how
// many it was asked to drop.
int sweepDeadTrayIcons(const QString &tooltip);
// The indices of the toolbar's buttons whose text is tooltip and whose owner window no longer exists.
QList<int> findDeadTrayButtons(RemoteToolbar &toolbar, const QString &tooltip);
