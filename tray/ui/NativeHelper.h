#pragma once
// The native shell helpers: the notification-area icon, the popup and the windows' roles. This build
// has no icon and no windows yet, so each call only leaves a trace record.
#include <QRect>

class QObject;
class QWindow;
class Tray;

namespace NativeHelper {

void createIcon(Tray *tray);
void removeIcon();
void showIcon();
void suppressMenu();
void setIconState(int state, bool attention);
void openMenu();
void hideMenu();
void showMenu(QWindow *window);
void sizeMenu(int width, int height);
QWindow *menuWindow();
bool menuVisible();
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
void reshowSetup();

} // namespace NativeHelper
