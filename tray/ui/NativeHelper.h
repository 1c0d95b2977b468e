#pragma once
// The native shell helpers: the notification-area icon, the popup's drivers and the tray windows'
// roles (frame, skin, place). The QML reaches them through the Tray object's invokables, which turn
// their argument into a window first. Each window function does nothing for a null window. GUI thread
// only.
#include <QRect>
#include <QString>

class QObject;
class QWindow;
class TrayPopup;

namespace NativeHelper {

// The tooltip of the icon, and the text by which the dead-icon sweep knows our icons.
inline const QString IconTooltip = QStringLiteral("Halvorne Vare");

// The tray's server states (Tray::ServerState) by number, as setIconState takes them.
enum ServerState { Stopped = 0, Starting = 1, WaitingPermission = 2, Running = 3 };

// Makes the one icon (once) and wires its clicks to the popup; tray hears of the clicks and of the
// popup opening and closing, through queued calls to its invokables noteUserInteraction and setMenuShow.
void createIcon(QObject *tray);
// Hides and drops the icon and forgets the Tray; the popup stays suppressed until showIcon.
void removeIcon();
void showIcon();
// While suppressed (a setup phase runs), icon clicks and second-copy requests leave the popup closed.
void suppressMenu();
// A ServerState (or any other number) and whether a setup run waits for the user.
void setIconState(int state, bool attention);

// The popup controller, made on first use and kept until the program exits.
TrayPopup &popup();
void openMenu();
void hideMenu();
void showMenu(QWindow *window);
void sizeMenu(int width, int height);
QWindow *menuWindow();
bool menuVisible();
// Always empty here: callers use the popup window's own geometry.
QRect menuScreenRect();

void activateFocusableWindow();
void showAdv(QWindow *window);
void centerAdv(QWindow *window);
void hideAdv(QWindow *window);
void dragWindow(QObject *object);
void styleMenu(QWindow *window);
void styleAdv(QWindow *window);
void styleDebug(QWindow *window);
void styleSetup(QWindow *window);
void styleGuide(QWindow *window);
void hideGuide();
void reshowSetup();
// The icon's centre relative to the guide window's left side; -1 without icon, guide window or icon
// geometry.
int getIconX();

// "outer W, client W, scene W, short by N" for a window whose native rectangles can be read (the
// scene's width in device pixels against the client area's); empty otherwise.
QString describeWidths(QWindow *window);

} // namespace NativeHelper
