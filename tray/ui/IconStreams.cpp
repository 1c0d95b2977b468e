#include "tray/ui/IconStreams.h"

#include "common/windows/RegKeyOwner.h"
#include "tray/base/TrayLog.h"
#include "tray/ui/KnownFolderPath.h"
#include "winshim/include/winapi.h"

#include <QDateTime>
#include <QDir>
#include <QtEndian>

#include <vector>

namespace {

const WCHAR trayNotifyKey[] =
    VY_W("Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\TrayNotify");
const WCHAR valueName[] = VY_W("IconStreams");

constexpr int CountOffset = 12;
constexpr int RecordsOffsetField = 16;

quint32 read32(const char *at)
{
    return qFromLittleEndian<quint32>(at);
}

void write32(char *at, quint32 value)
{
    qToLittleEndian<quint32>(value, at);
}

void write64(char *at, quint64 value)
{
    qToLittleEndian<quint64>(value, at);
}

quint64 fileTimeNow()
{
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return quint64(now.dwHighDateTime) << 32 | now.dwLowDateTime;
}

QString keyOf(const QString &exePath)
{
    return QDir::toNativeSeparators(exePath).toLower();
}

// The record's path text, decoded from its little-endian bytes.
QString recordPath(const char *record)
{
    char16_t text[IconStreams::PathChars];
    for (int i = 0; i < IconStreams::PathChars; ++i)
        text[i] = qFromLittleEndian<char16_t>(record + IconStreams::PathOffset + 2 * i);
    return rot13(text, IconStreams::PathChars);
}

bool recordPromoted(const char *record)
{
    return read32(record + IconStreams::VisibilityOffset) == IconStreams::ShownOnTaskbar
        && read32(record + IconStreams::OrderOffset) == 0;
}

QByteArray newRecord(const QString &collapsed)
{
    QByteArray record(IconStreams::RecordSize, '\0');
    char *at = record.data();
    const std::u16string encoded =
        rot13(reinterpret_cast<const char16_t *>(collapsed.utf16()), int(collapsed.size())).toStdU16String();
    for (size_t i = 0; i < encoded.size(); ++i)
        qToLittleEndian<char16_t>(encoded[i], at + IconStreams::PathOffset + 2 * i);
    write32(at + IconStreams::VisibilityOffset, IconStreams::ShownOnTaskbar);
    write32(at + IconStreams::UnsetOffset, 0xFFFFFFFFu);
    write64(at + IconStreams::AddedTimeOffset, fileTimeNow());
    const QDate today = QDateTime::currentDateTimeUtc().date();
    qToLittleEndian<quint16>(quint16(today.year()), at + IconStreams::YearOffset);
    qToLittleEndian<quint16>(quint16(today.month()), at + IconStreams::MonthOffset);
    return record;
}

int recordCount(const QByteArray &blob)
{
    return int((blob.size() - IconStreams::HeaderSize) / IconStreams::RecordSize);
}

} // namespace

bool IconStreams::hasKnownShape(const QByteArray &blob)
{
    if (blob.size() < HeaderSize || (blob.size() - HeaderSize) % RecordSize != 0)
        return false;
    const char *at = blob.constData();
    return read32(at) == quint32(HeaderSize) && read32(at + RecordsOffsetField) == quint32(HeaderSize)
        && read32(at + CountOffset) == quint32(recordCount(blob));
}

QByteArray IconStreams::read()
{
    Vymora::RegKeyOwner owner;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, trayNotifyKey, 0, KEY_QUERY_VALUE, owner.receive()) != LSTATUS(ERROR_SUCCESS))
        return QByteArray();
    const HKEY key = owner.get();
    DWORD type = REG_NONE;
    DWORD size = 0;
    QByteArray blob;
    if (RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &size) == LSTATUS(ERROR_SUCCESS) && type == REG_BINARY
        && size > 0) {
        blob.resize(qsizetype(size));
        if (RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE *>(blob.data()), &size)
                != LSTATUS(ERROR_SUCCESS)
            || type != REG_BINARY)
            blob.clear();
        else
            blob.resize(qsizetype(size));
    }
    return blob;
}

bool IconStreams::write(const QByteArray &blob)
{
    if (blob.isEmpty())
        return false;
    Vymora::RegKeyOwner key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, trayNotifyKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                        key.receive(), nullptr)
        != LSTATUS(ERROR_SUCCESS))
        return false;
    const LSTATUS status = RegSetValueExW(key.get(), valueName, 0, REG_BINARY,
                                          reinterpret_cast<const BYTE *>(blob.constData()), DWORD(blob.size()));
    return status == LSTATUS(ERROR_SUCCESS);
}

int IconStreams::findRecord(const char *records, int count, const QString &key)
{
    for (int i = 0; i < count; ++i) {
        const QString path = recordPath(records + qsizetype(i) * RecordSize);
        if (path.isEmpty())
            continue;
        if (QDir::toNativeSeparators(expandKnownFolder(path)).toLower() == key)
            return i;
    }
    return -1;
}

void IconStreams::renumber(char *records, int count, int front)
{
    for (int i = 0; i < count; ++i) {
        char *record = records + qsizetype(i) * RecordSize;
        if (i == front)
            write32(record + OrderOffset, 0);
        else if (read32(record + VisibilityOffset) == ShownOnTaskbar)
            write32(record + OrderOffset, read32(record + OrderOffset) + 1);
    }
}

bool IconStreams::isPromoted(const QByteArray &blob, const QString &exePath)
{
    if (!hasKnownShape(blob))
        return false;
    const char *records = blob.constData() + HeaderSize;
    const int found = findRecord(records, recordCount(blob), keyOf(exePath));
    return found >= 0 && recordPromoted(records + qsizetype(found) * RecordSize);
}

QByteArray IconStreams::promote(const QByteArray &blob, const QString &exePath)
{
    if (!hasKnownShape(blob)) {
        logWarning("tray") << "the IconStreams blob is not the shape we know; leaving it alone";
        return QByteArray();
    }
    const int count = recordCount(blob);
    const int found = findRecord(blob.constData() + HeaderSize, count, keyOf(exePath));
    if (found >= 0) {
        if (recordPromoted(blob.constData() + HeaderSize + qsizetype(found) * RecordSize))
            return QByteArray();
        QByteArray edited = blob;
        char *record = edited.data() + HeaderSize + qsizetype(found) * RecordSize;
        write32(record + VisibilityOffset, ShownOnTaskbar);
        write64(record + PromotedTimeOffset, fileTimeNow());
        renumber(edited.data() + HeaderSize, count, found);
        logInfo("tray") << "IconStreams record " << found << " now says taskbar, at the front";
        return edited;
    }
    const QString collapsed = collapseKnownFolder(QDir::toNativeSeparators(exePath));
    if (collapsed.size() >= PathChars) {
        logWarning("tray") << "the path is too long for an IconStreams record";
        return QByteArray();
    }
    QByteArray edited = blob + newRecord(collapsed);
    write32(edited.data() + CountOffset, quint32(count + 1));
    renumber(edited.data() + HeaderSize, count + 1, count);
    logInfo("tray") << "added an IconStreams record at the front for " << collapsed;
    return edited;
}
