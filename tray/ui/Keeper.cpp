#include "tray/ui/Keeper.h"

#include "tray/ui/WindowFrame.h"

#include <QEvent>
#include <QWindow>

bool Keeper::eventFilter(QObject *watched, QEvent *event)
{
    const bool reshown = event->type() == QEvent::Expose || event->type() == QEvent::Show;
    auto *window = qobject_cast<QWindow *>(watched);
    int kind = 0;
    if (reshown && window && registeredFrameKind(window, kind))
        applyFrame(window, kind);
    return QObject::eventFilter(watched, event);
}
