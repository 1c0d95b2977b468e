#include "tray/ui/NativeHelper.h"

#include "tray/app/TrayLog.h"
#include "tray/ui/DeadIconSweep.h"

#include <QCoreApplication>

namespace {

void traceCall(const char *name)
{
    logTrace("tray") << "NativeHelper::" << name;
}

} // namespace

namespace NativeHelper {

// Icons a crashed copy left behind would otherwise sit beside the new one until the pointer passes.
void createIcon(Tray *)
{
    traceCall("createIcon");
    sweepDeadTrayIcons(QCoreApplication::applicationName());
}

void removeIcon()
{
    traceCall("removeIcon");
}

void showIcon()
{
    traceCall("showIcon");
}

void suppressMenu()
{
    traceCall("suppressMenu");
}

void setIconState(int state, bool attention)
{
    LogLine line = logTrace("tray");
    line << "NativeHelper::setIconState " << state << (attention ? " attention" : "");
}

void openMenu()
{
    traceCall("openMenu");
}

void hideMenu()
{
    traceCall("hideMenu");
}

void showMenu(QWindow *)
{
    traceCall("showMenu");
}

void sizeMenu(int width, int height)
{
    LogLine line = logTrace("tray");
    line << "NativeHelper::sizeMenu " << width << "x" << height;
}

QWindow *menuWindow()
{
    return nullptr;
}

bool menuVisible()
{
    return false;
}

QRect menuScreenRect()
{
    return QRect();
}

void activateFocusableWindow()
{
    traceCall("activateFocusableWindow");
}

void showAdv(QWindow *)
{
    traceCall("showAdv");
}

void centerAdv(QWindow *)
{
    traceCall("centerAdv");
}

void hideAdv(QWindow *)
{
    traceCall("hideAdv");
}

void dragWindow(QObject *)
{
    traceCall("dragWindow");
}

void styleMenu(QWindow *)
{
    traceCall("styleMenu");
}

void styleAdv(QWindow *)
{
    traceCall("styleAdv");
}

void styleDebug(QWindow *)
{
    traceCall("styleDebug");
}

void styleSetup(QWindow *)
{
    traceCall("styleSetup");
}

void styleGuide(QWindow *)
{
    traceCall("styleGuide");
}

void reshowSetup()
{
    traceCall("reshowSetup");
}

} // namespace NativeHelper
