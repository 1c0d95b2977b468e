#pragma once
// The tray's user settings: one process-wide record holding the store and a cached copy of every key.
// The rest of the tray reads the cached fields; a change updates the field and writes the key
// through. `--set KEY=VALUE` overrides a key for one run, and while any override is in force nothing
// is written to the store, so an experiment on the command line never changes what the user saved.
#include <QHash>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

// Every cached key with its default.
struct SettingValues {
    bool complete = false;
    int completedCapabilities = -1;
    bool rememberPos = false;
    bool promoted = false;
    bool atLogin = false;
    bool atLoginChosen = false;
    QString registeredPath;
    int port = 5901;
    bool hyperJPG = true;
    bool videoCodec = false;
    bool compatibilityMode = false;
    bool altBigText = false;
    bool forceRich = false;
    bool serverSide = false;
    bool crosshair = false;
    bool appleScale = false;
    bool grayscale = false;
    bool grayscaleRed = false;
    bool swapModifiers = true;
    bool clipboard = true;
    bool stickyKeys = false;
    bool fineScrolling = false;
    bool scrollInvertY = false;
    bool scrollInvertX = false;
    bool resEnable = true;
    bool mirrorMode = true;
    int preset = 2;
};

struct Settings : SettingValues {
    QSettings store; // the application's organisation and name, native format, user scope
};

struct SettingOverrides {
    QHash<QString, QString> values;
    bool present = false;
};

// The one record; the first call loads it (the overrides must be parsed before).
Settings &settings();
// The overrides of this run, parsed once at start and never cleared.
SettingOverrides &settingOverrides();
bool overridesPresent();

void loadSettings(Settings &s);
QVariant settingValue(Settings &s, const char *key, const QVariant &fallback);
void parseSetOverrides(const QStringList &arguments);
// Empties the store even while overrides are in force (--reset), and restores every default.
void resetSettings(Settings &s);
QString setUsage();

// The one rule every writer follows: an equal value changes nothing; otherwise the cached field
// takes it and, unless overrides are present, the key is written and synced.
void storeSetting(Settings &s, bool &field, const char *key, bool value);
void storeSetting(Settings &s, int &field, const char *key, int value);
void storeSetting(Settings &s, QString &field, const char *key, const QString &value);

// Marks setup complete or not, stored as "setup/complete".
void markSetupComplete(Settings &s, bool complete);
