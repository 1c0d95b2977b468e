#pragma once
// The login item: a value in the user's Run key that starts this executable with "--login" when the
// user signs in. The user's intent lives in the settings (launch/atLogin, launch/atLoginChosen); the
// path last registered in launch/registeredPath. Windows keeps its own approval of the item beside the
// Run key, which the user withdraws on the startup-apps page; the tray reads it and never writes it.
#include <QString>

struct Settings;

enum LoginItemStatus {
    LoginUnsupported = 0,
    LoginNotRegistered = 1, // the Run value is missing or empty
    LoginEnabled = 2,
    LoginRequiresApproval = 3, // registered, but the approval's first byte is odd: disabled by the user
    LoginFailed = 4,
};

// The tray executable's full path with native separators.
QString exePathNative();
// The executable's path in double quotes, a blank and "--login".
QString loginCommand();
int readLoginItem();
// "not-registered", "enabled", ...; "unknown" for any other value.
const char *loginItemStatusName(int status);
// Registers (on) or removes (off) the Run value and follows it with launch/registeredPath. False,
// with "[login] could not write the Run key" on standard error, when the registry refused; a value
// that was already absent counts as removed.
bool writeLoginItem(bool on);
void storeRegisteredPath(Settings &s, const QString &path);
// Records the user's choice in the settings; the Run value is the caller's to write.
void saveLaunchAtLogin(Settings &s, bool on);
// At start-up: re-registers an item the user wants that is missing or names another executable,
// unless the user withdrew its approval in the system's settings.
void refreshLoginItem();
// The one-shot "--login-item=CMD": "on", "off" or "status"; answers the exit code (0 done, 1 refused
// by the system, 2 an unknown command).
int runLoginItemCommand(const QString &command);
