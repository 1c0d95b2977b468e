#include "tray/ui/KnownFolderPath.h"

#include "common/windows/SystemMemoryOwner.h"
#include "winshim/include/winapi.h"

namespace {

// The folders a record may name, in the order they are tried.
const KNOWNFOLDERID *const recordFolders[] = {
    &FOLDERID_SystemX86,
    &FOLDERID_System,
    &FOLDERID_Windows,
    &FOLDERID_ProgramFilesX86,
    &FOLDERID_ProgramFilesX64,
    &FOLDERID_ProgramFiles,
    &FOLDERID_ProgramFilesCommonX86,
    &FOLDERID_ProgramFilesCommonX64,
};

QString fromWide(LPCWSTR text)
{
    return text ? QString::fromUtf16(text) : QString();
}

// The folder's path; empty when the system has no such folder.
QString folderPath(const KNOWNFOLDERID &id)
{
    // The system can hand out memory even when it fails; the owner frees it either way.
    Vymora::CoTaskMemOwner<WCHAR> path;
    const HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, path.receive());
    return SUCCEEDED(hr) ? fromWide(path.get()) : QString();
}

QString bracedId(const KNOWNFOLDERID &id)
{
    Vymora::CoTaskMemOwner<WCHAR> text;
    if (FAILED(StringFromCLSID(id, text.receive())))
        return QString();
    return fromWide(text.get());
}

char16_t turned(char16_t c)
{
    if (c >= u'a' && c <= u'z')
        return char16_t(u'a' + (c - u'a' + 13) % 26);
    if (c >= u'A' && c <= u'Z')
        return char16_t(u'A' + (c - u'A' + 13) % 26);
    return c;
}

} // namespace

QString collapseKnownFolder(const QString &path)
{
    const KNOWNFOLDERID *best = nullptr;
    int bestLength = 0;
    for (const KNOWNFOLDERID *id : recordFolders) {
        const QString folder = folderPath(*id);
        // The rest must begin with a separator, so that "C:\Windows" does not claim "C:\WindowsApps".
        if (folder.isEmpty() || folder.size() <= bestLength || path.size() <= folder.size()
            || path.at(folder.size()) != QLatin1Char('\\') || !path.startsWith(folder, Qt::CaseInsensitive))
            continue;
        best = id;
        bestLength = int(folder.size());
    }
    if (!best)
        return path;
    return bracedId(*best) + path.mid(bestLength);
}

QString expandKnownFolder(const QString &path)
{
    const qsizetype close = path.indexOf(QLatin1Char('}'));
    if (!path.startsWith(QLatin1Char('{')) || close < 0)
        return path;
    const QString braced = path.left(close + 1);
    CLSID id{};
    if (CLSIDFromString(reinterpret_cast<LPCOLESTR>(braced.utf16()), &id) != NOERROR)
        return path;
    const QString folder = folderPath(id);
    return folder.isEmpty() ? path : folder + path.mid(close + 1);
}

QString rot13(const char16_t *text, int max)
{
    QString out;
    for (int i = 0; i < max && text[i]; ++i)
        out.append(QChar(turned(text[i])));
    return out;
}
