#include "tray/base/Settings.h"

namespace {

template <typename T>
void put(Settings &s, T &field, const char *key, const T &value)
{
    if (field == value)
        return;
    field = value;
    if (overridesPresent())
        return;
    s.store.setValue(QLatin1String(key), QVariant::fromValue(value));
    s.store.sync();
}

void loadBool(Settings &s, bool &field, const char *key)
{
    field = settingValue(s, key, field).toBool();
}

void loadInt(Settings &s, int &field, const char *key)
{
    field = settingValue(s, key, field).toInt();
}

} // namespace

Settings &settings()
{
    static Settings record;
    static const bool loaded = (loadSettings(record), true);
    (void)loaded;
    return record;
}

SettingOverrides &settingOverrides()
{
    static SettingOverrides overrides;
    return overrides;
}

bool overridesPresent()
{
    return settingOverrides().present;
}

QVariant settingValue(Settings &s, const char *key, const QVariant &fallback)
{
    const QString name = QString::fromLatin1(key);
    const auto found = settingOverrides().values.constFind(name);
    if (found != settingOverrides().values.constEnd())
        return QVariant(found.value());
    return s.store.value(name, fallback);
}

void loadSettings(Settings &s)
{
    loadBool(s, s.complete, "setup/complete");
    loadInt(s, s.completedCapabilities, "setup/completedCapabilities");
    loadBool(s, s.rememberPos, "icon/rememberPos");
    loadBool(s, s.promoted, "icon/promoted");
    loadBool(s, s.atLogin, "launch/atLogin");
    loadBool(s, s.atLoginChosen, "launch/atLoginChosen");
    s.registeredPath = settingValue(s, "launch/registeredPath", s.registeredPath).toString();
    loadInt(s, s.port, "server/port");
    loadBool(s, s.hyperJPG, "server/hyperJPG");
    loadBool(s, s.videoCodec, "server/videoCodec");
    loadBool(s, s.compatibilityMode, "server/compatibilityMode");
    loadBool(s, s.altBigText, "server/altBigText");
    loadBool(s, s.forceRich, "cursor/forceRich");
    loadBool(s, s.serverSide, "cursor/serverSide");
    loadBool(s, s.crosshair, "cursor/crosshair");
    loadBool(s, s.appleScale, "capture/appleScale");
    loadBool(s, s.grayscale, "color/grayscale");
    loadBool(s, s.grayscaleRed, "color/grayscaleRed");
    loadBool(s, s.swapModifiers, "input/swapModifiers");
    loadBool(s, s.clipboard, "input/clipboard");
    loadBool(s, s.stickyKeys, "input/stickyKeys");
    loadBool(s, s.fineScrolling, "input/fineScrolling");
    loadBool(s, s.scrollInvertY, "input/scrollInvertY");
    loadBool(s, s.scrollInvertX, "input/scrollInvertX");
    loadBool(s, s.resEnable, "display/resEnable");
    loadBool(s, s.mirrorMode, "display/mirrorMode");
    loadInt(s, s.preset, "display/preset");
    // Out-of-range values are replaced in the cache only: the stored value stays as it was.
    if (s.port < 1 || s.port > 65535)
        s.port = 5901;
    if (s.preset < 0 || s.preset > 4)
        s.preset = 2;
}

void parseSetOverrides(const QStringList &arguments)
{
    for (int i = 0; i < arguments.size(); ++i) {
        QString pair;
        if (arguments[i] == QLatin1String("--set") && i + 1 < arguments.size())
            pair = arguments[++i];
        else if (arguments[i].startsWith(QLatin1String("--set=")))
            pair = arguments[i].mid(6);
        else
            continue;
        const int equals = pair.indexOf(QLatin1Char('='));
        if (equals <= 0)
            continue;
        const QString key = pair.left(equals).trimmed();
        QString value = pair.mid(equals + 1).trimmed();
        const QString lower = value.toLower();
        if (lower == QLatin1String("on") || lower == QLatin1String("yes"))
            value = QStringLiteral("true");
        else if (lower == QLatin1String("off") || lower == QLatin1String("no"))
            value = QStringLiteral("false");
        settingOverrides().values.insert(key, value);
        settingOverrides().present = true;
    }
}

void resetSettings(Settings &s)
{
    s.store.clear();
    s.store.sync();
    static_cast<SettingValues &>(s) = SettingValues();
}

QString setUsage()
{
    return QStringLiteral(
        "  --set KEY=VALUE    read a setting as VALUE for this run, and store nothing\n"
        "                     repeatable; KEY is a stored key, e.g. server/compatibilityMode\n");
}

void storeSetting(Settings &s, bool &field, const char *key, bool value)
{
    put(s, field, key, value);
}

void storeSetting(Settings &s, int &field, const char *key, int value)
{
    put(s, field, key, value);
}

void storeSetting(Settings &s, QString &field, const char *key, const QString &value)
{
    put(s, field, key, value);
}

void markSetupComplete(Settings &s, bool complete)
{
    storeSetting(s, s.complete, "setup/complete", complete);
}
