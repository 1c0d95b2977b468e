#pragma once
// Whether the taskbar (and the apps) are drawn light or dark, and a watch on the setting that
// decides it. GUI thread only.
#include <functional>

class QObject;

// High contrast: the window colour's luminance decides. Otherwise "SystemUsesLightTheme"; a key or
// value that cannot be read counts as dark.
bool taskbarIsDark();

// What the apps are asked to use: 0 unknown, 1 light, 2 dark (the numbering of Qt's colour
// schemes). Read from "AppsUseLightTheme": 0 dark, any other number light, unreadable unknown.
int appsColorScheme();

// Calls callback on the GUI thread after each change of the theme settings (any value of their key),
// for as long as owner lives. A watch that cannot be set up is silent and never fires.
void watchTaskbarTheme(QObject *owner, std::function<void()> callback);
