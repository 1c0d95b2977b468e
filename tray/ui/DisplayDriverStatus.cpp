#include "tray/ui/DisplayDriverStatus.h"

#include "common/windows/RegKeyOwner.h"
#include "common/windows/VirtualDisplaySupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringDecoder>

#include <limits>

namespace {

constexpr ULONG driverKeyBytes = 510;
constexpr DWORD driverValueBytes = 126;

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

bool installedNode(DEVINST &node)
{
    WString path;
    return Vymora::findDriverInterface(path) == 1 && Vymora::deviceNodeOfInterface(path, node);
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
