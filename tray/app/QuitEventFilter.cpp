#include "tray/app/QuitEventFilter.h"

#include <QEvent>

bool QuitEventFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Quit && callback && *callback && (*callback)())
        return true;
    return QObject::eventFilter(watched, event);
}
