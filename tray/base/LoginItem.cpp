#include "tray/base/LoginItem.h"

#include "tray/base/ConsoleLine.h"
#include "tray/base/Settings.h"

#include "common/windows/RegKeyOwner.h"

#include "winapi.h"

#include <QCoreApplication>
#include <QDir>

#include <vector>

namespace {

const WCHAR runKey[] = VY_W("Software\\Microsoft\\Windows\\CurrentVersion\\Run");
const WCHAR approvalKey[] = VY_W("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run");
const WCHAR itemName[] = VY_W("Halvorne Vare");

// The item's value under path, as RegGetValueW gives it; empty when the key or the value is missing.
std::vector<BYTE> readItem(const WCHAR *path, DWORD type)
{
    Vymora::RegKeyOwner key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_QUERY_VALUE, key.receive()) != ERROR_SUCCESS)
        return {};
    DWORD size = 0;
    if (RegGetValueW(key.get(), nullptr, itemName, type, nullptr, nullptr, &size) != ERROR_SUCCESS || size == 0)
        return {};
    std::vector<BYTE> bytes(size);
    if (RegGetValueW(key.get(), nullptr, itemName, type, nullptr, bytes.data(), &size) != ERROR_SUCCESS)
        return {};
    bytes.resize(size);
    return bytes;
}

QString runValue()
{
    const std::vector<BYTE> bytes = readItem(runKey, RRF_RT_REG_SZ);
    if (bytes.size() < sizeof(WCHAR))
        return QString();
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.data()));
}

bool registerItem()
{
    Vymora::RegKeyOwner key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, runKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                        key.receive(), nullptr) != ERROR_SUCCESS)
        return false;
    const QString command = loginCommand();
    const DWORD size = DWORD((command.size() + 1) * sizeof(WCHAR));
    return RegSetValueExW(key.get(), itemName, 0, REG_SZ, reinterpret_cast<const BYTE *>(command.utf16()), size) ==
           ERROR_SUCCESS;
}

// A value that is already gone, or a Run key that does not exist, counts as removed: either way the
// tray will not start at the next sign-in.
bool removeItem()
{
    Vymora::RegKeyOwner key;
    const LSTATUS opened = RegOpenKeyExW(HKEY_CURRENT_USER, runKey, 0, KEY_SET_VALUE, key.receive());
    if (opened == ERROR_FILE_NOT_FOUND)
        return true;
    if (opened != ERROR_SUCCESS)
        return false;
    const LSTATUS removed = RegDeleteValueW(key.get(), itemName);
    return removed == ERROR_SUCCESS || removed == ERROR_FILE_NOT_FOUND;
}

void printStatus()
{
    printConsoleLine(QStringLiteral("LOGIN_ITEM status=%1 intent=%2 path=%3")
                         .arg(QLatin1String(loginItemStatusName(readLoginItem())),
                              settings().atLogin ? QStringLiteral("on") : QStringLiteral("off"), exePathNative()));
}

} // namespace

QString exePathNative()
{
    return QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
}

QString loginCommand()
{
    return QStringLiteral("\"%1\" %2").arg(exePathNative(), QStringLiteral("--login"));
}

int readLoginItem()
{
    if (runValue().isEmpty())
        return LoginNotRegistered;
    const std::vector<BYTE> approval = readItem(approvalKey, RRF_RT_REG_BINARY);
    if (approval.empty())
        return LoginEnabled;
    return (approval[0] & 1) ? LoginRequiresApproval : LoginEnabled;
}

const char *loginItemStatusName(int status)
{
    switch (status) {
    case LoginUnsupported:
        return "unsupported";
    case LoginNotRegistered:
        return "not-registered";
    case LoginEnabled:
        return "enabled";
    case LoginRequiresApproval:
        return "requires-approval";
    case LoginFailed:
        return "failed";
    default:
        return "unknown";
    }
}

bool writeLoginItem(bool on)
{
    if (!(on ? registerItem() : removeItem())) {
        printConsoleError(QStringLiteral("[login] could not write the Run key"));
        return false;
    }
    storeRegisteredPath(settings(), on ? exePathNative() : QString());
    return true;
}

void storeRegisteredPath(Settings &s, const QString &path)
{
    storeSetting(s, s.registeredPath, "launch/registeredPath", path);
}

// The choice itself is written every time, even when it was already recorded.
void saveLaunchAtLogin(Settings &s, bool on)
{
    s.atLoginChosen = true;
    if (!overridesPresent())
        s.store.setValue(QStringLiteral("launch/atLoginChosen"), true);
    storeSetting(s, s.atLogin, "launch/atLogin", on);
    if (!overridesPresent())
        s.store.sync();
}

void refreshLoginItem()
{
    Settings &s = settings();
    if (!s.atLogin)
        return;
    const int status = readLoginItem();
    // The user switched the item off in the system's settings: that choice stands.
    if (status == LoginRequiresApproval)
        return;
    const bool upToDate =
        status == LoginEnabled && runValue() == loginCommand() && s.registeredPath == exePathNative();
    if (upToDate)
        return;
    printConsoleLine(QStringLiteral("[login] re-registering login item for ") + exePathNative());
    writeLoginItem(true);
}

int runLoginItemCommand(const QString &command)
{
    if (command == QLatin1String("on") || command == QLatin1String("off")) {
        const bool on = command == QLatin1String("on");
        saveLaunchAtLogin(settings(), on);
        if (!writeLoginItem(on)) {
            printConsoleError(QStringLiteral("[login] the system refused to turn the login item ") + command);
            return 1;
        }
    } else if (command != QLatin1String("status")) {
        printConsoleError(QStringLiteral("[login] unknown --login-item command: ") + command);
        return 2;
    }
    printStatus();
    return 0;
}
