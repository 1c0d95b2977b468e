#include "tray/ui/DisplayDriverStatus.h"

#include "server/platform/windows/RegKeyOwner.h"
#include "tray/ui/WindowsBuild.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringDecoder>

#include <limits>
#include <vector>

namespace {

// The device interface class the virtual display driver registers.
GUID driverInterfaceClass = {0xC6A7F9B4, 0x3E2D, 0x4B18, {0x9A, 0x5C, 0x7D, 0x1E, 0x0F, 0x84, 0xB6, 0x2A}};

constexpr int maxListTries = 8;
constexpr uint32_t firstIndirectDisplayBuild = 10240;
constexpr ULONG driverKeyBytes = 510;
constexpr DWORD driverValueBytes = 126;

bool nativeMachineIsArm()
{
    HMODULE kernel32 = GetModuleHandleW(VY_W("kernel32.dll"));
    if (!kernel32)
        return false;
    using IsWow64Process2Fn = BOOL(WINAPI *)(HANDLE, USHORT *, USHORT *);
    auto isWow64Process2 = reinterpret_cast<IsWow64Process2Fn>(GetProcAddress(kernel32, "IsWow64Process2"));
    if (!isWow64Process2)
        return false;
    USHORT processMachine = 0;
    USHORT nativeMachine = 0;
    if (!isWow64Process2(GetCurrentProcess(), &processMachine, &nativeMachine))
        return false;
    return nativeMachine == IMAGE_FILE_MACHINE_ARM64 || nativeMachine == IMAGE_FILE_MACHINE_ARM;
}

bool isDigit(const QString &text, qsizetype pos)
{
    return pos < text.size() && text[pos] >= QLatin1Char('0') && text[pos] <= QLatin1Char('9');
}

QString fromWide(const WCHAR *text)
{
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(text));
}

// A run of digits at pos, moved past; false when there is none or it does not fit a signed 32-bit
// number (a longer run is a malformed date, not one to wrap).
bool dateNumber(const QString &text, qsizetype &pos, int32_t &value)
{
    if (!isDigit(text, pos))
        return false;
    int64_t number = 0;
    for (; isDigit(text, pos); ++pos) {
        number = number * 10 + (text[pos].unicode() - '0');
        if (number > std::numeric_limits<int32_t>::max())
            return false;
    }
    value = int32_t(number);
    return true;
}

bool dateSeparator(const QString &text, qsizetype &pos)
{
    if (pos >= text.size() || (text[pos] != QLatin1Char('-') && text[pos] != QLatin1Char('/')))
        return false;
    ++pos;
    return true;
}

// Only the low 16 bits of a component count, so it is kept modulo 2^16 as it is read: however long
// the run, nothing overflows.
uint64_t versionComponent(const QString &text, qsizetype &pos)
{
    uint32_t value = 0;
    for (; isDigit(text, pos); ++pos)
        value = (value * 10 + uint32_t(text[pos].unicode() - '0')) & 0xFFFFu;
    return value;
}

// Driver packages are often saved as UTF-16; read as bytes, no line of such a file would hold the key.
QString decodePackage(const QByteArray &bytes)
{
    if (bytes.startsWith("\xFF\xFE"))
        return QStringDecoder(QStringDecoder::Utf16LE, QStringDecoder::Flag::Stateless)(bytes.mid(2));
    if (bytes.startsWith("\xFE\xFF"))
        return QStringDecoder(QStringDecoder::Utf16BE, QStringDecoder::Flag::Stateless)(bytes.mid(2));
    return QString::fromLatin1(bytes);
}

QString withoutBlanks(QStringView text, bool alsoReturns)
{
    QString kept;
    for (QChar c : text)
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t') && !(alsoReturns && c == QLatin1Char('\r')))
            kept += c;
    return kept;
}

// The date and version texts of a usable "DriverVer" line; false for any other line.
bool driverVerLine(const QString &line, QString &date, QString &version)
{
    const qsizetype key = line.indexOf(QLatin1String("DriverVer"));
    if (key < 0)
        return false;
    const qsizetype comment = line.indexOf(QLatin1Char(';'));
    if (comment >= 0 && comment < key)
        return false;
    const qsizetype equals = line.indexOf(QLatin1Char('='), key);
    if (equals < 0)
        return false;
    const qsizetype comma = line.indexOf(QLatin1Char(','), equals);
    if (comma < 0)
        return false;
    date = withoutBlanks(QStringView(line).mid(equals + 1, comma - equals - 1), false);
    const qsizetype end = line.indexOf(QLatin1Char(';'), comma);
    version = withoutBlanks(QStringView(line).mid(comma + 1, end < 0 ? -1 : end - comma - 1), true);
    return true;
}

// A string value of the driver's class key; false when it cannot be read.
bool driverValue(HKEY key, const WCHAR *name, QString &text)
{
    WCHAR buffer[driverValueBytes / sizeof(WCHAR) + 1] = {};
    DWORD size = driverValueBytes;
    DWORD type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(buffer), &size) != ERROR_SUCCESS)
        return false;
    text = fromWide(buffer);
    return true;
}

int nodeSupport(DEVINST node)
{
    ULONG status = 0;
    ULONG problem = 0;
    if (CM_Get_DevNode_Status(&status, &problem, node, 0) != CR_SUCCESS)
        return 0;
    return (status & DN_HAS_PROBLEM) ? 4 : 0;
}

bool installedNode(DEVINST &node)
{
    WString path;
    return findDriverInterface(path) == 1 && driverDeviceNode(path, node);
}

bool newer(const DriverStamp &packaged, const DriverStamp &installed)
{
    if (packaged.year != installed.year)
        return packaged.year > installed.year;
    if (packaged.month != installed.month)
        return packaged.month > installed.month;
    if (packaged.day != installed.day)
        return packaged.day > installed.day;
    return packaged.version > installed.version;
}

} // namespace

int displaySupport()
{
    if (nativeMachineIsArm())
        return 2;
    const uint32_t build = windowsBuild();
    if (build == 0 || build < firstIndirectDisplayBuild)
        return 5;
    WString path;
    const int found = findDriverInterface(path);
    if (found == 0)
        return 1;
    if (found == 2)
        return 0;
    DEVINST node = 0;
    if (!driverDeviceNode(path, node))
        return 0;
    return nodeSupport(node);
}

bool packagedDriverPresent()
{
    return packagedDriverVersion().valid;
}

bool installedDriverIsStale()
{
    const DriverStamp packaged = packagedDriverVersion();
    if (!packaged.valid)
        return false;
    DEVINST node = 0;
    if (!installedNode(node))
        return false;
    const DriverStamp installed = installedDriverVersion(node);
    return installed.valid && newer(packaged, installed);
}

// The package is looked for in the program's own folder, the one the installer fills; before the
// application object exists that folder is not known.
DriverStamp packagedDriverVersion()
{
    DriverStamp stamp;
    if (!QCoreApplication::instance())
        return stamp;
    QFile package(QCoreApplication::applicationDirPath() + QStringLiteral("/driver/VymoraIdd.inf"));
    if (!package.open(QIODevice::ReadOnly))
        return stamp;
    const QStringList lines = decodePackage(package.readAll()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        QString date;
        QString version;
        if (!driverVerLine(line, date, version))
            continue;
        parseDriverVer(date, version, stamp);
        return stamp;
    }
    return stamp;
}

DriverStamp installedDriverVersion(DEVINST node)
{
    DriverStamp stamp;
    WCHAR driverKey[driverKeyBytes / sizeof(WCHAR) + 1] = {};
    ULONG size = driverKeyBytes;
    if (CM_Get_DevNode_Registry_PropertyW(node, CM_DRP_DRIVER, nullptr, driverKey, &size, 0) != CR_SUCCESS)
        return stamp;
    const QString keyPath = QStringLiteral("SYSTEM\\CurrentControlSet\\Control\\Class\\") + fromWide(driverKey);
    Vymora::RegKeyOwner key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(keyPath.utf16()), 0, KEY_READ, key.receive())
        != ERROR_SUCCESS)
        return stamp;
    QString date;
    QString version;
    const bool read =
        driverValue(key.get(), VY_W("DriverDate"), date) && driverValue(key.get(), VY_W("DriverVersion"), version);
    if (read)
        parseDriverVer(date, version, stamp);
    return stamp;
}

int findDriverInterface(WString &path)
{
    for (int attempt = 0; attempt < maxListTries; ++attempt) {
        ULONG length = 0;
        if (CM_Get_Device_Interface_List_SizeW(&length, &driverInterfaceClass, nullptr,
                                               CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES)
            != CR_SUCCESS)
            return 2;
        if (length < 2)
            return 0;
        std::vector<WCHAR> list(length, 0);
        const CONFIGRET result = CM_Get_Device_Interface_ListW(&driverInterfaceClass, nullptr, list.data(), length,
                                                               CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES);
        if (result == CR_BUFFER_SMALL)
            continue;
        if (result != CR_SUCCESS)
            return 2;
        if (list[0] == 0)
            return 0;
        path = WString(list.data());
        return 1;
    }
    return 2;
}

bool driverDeviceNode(const WString &path, DEVINST &node)
{
    DEVPROPTYPE type = 0;
    ULONG size = 0;
    CM_Get_Device_Interface_PropertyW(path.c_str(), &DEVPKEY_Device_InstanceId, &type, nullptr, &size, 0);
    if (size == 0)
        return false;
    std::vector<WCHAR> instanceId(size / sizeof(WCHAR) + 1, 0);
    if (CM_Get_Device_Interface_PropertyW(path.c_str(), &DEVPKEY_Device_InstanceId, &type,
                                          reinterpret_cast<PBYTE>(instanceId.data()), &size, 0)
        != CR_SUCCESS)
        return false;
    return CM_Locate_DevNodeW(&node, instanceId.data(), CM_LOCATE_DEVNODE_PHANTOM) == CR_SUCCESS;
}

bool parseDriverVer(const QString &date, const QString &version, DriverStamp &stamp)
{
    qsizetype pos = 0;
    int32_t month = 0;
    int32_t day = 0;
    int32_t year = 0;
    if (!dateNumber(date, pos, month) || !dateSeparator(date, pos) || !dateNumber(date, pos, day)
        || !dateSeparator(date, pos) || !dateNumber(date, pos, year))
        return false;
    uint64_t packed = 0;
    pos = 0;
    for (int component = 0; component < 4; ++component) {
        packed = packed << 16 | versionComponent(version, pos);
        if (pos < version.size() && version[pos] == QLatin1Char('.'))
            ++pos;
    }
    stamp = {year, month, day, packed, true};
    return true;
}
