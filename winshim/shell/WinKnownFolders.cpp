/*
 * Resolves known folders from the machine's settings. A folder's built-in path is worked out
 * first, then an override for its braced id replaces it, and an empty result means the folder does
 * not exist. The Windows folder has one source, shared by both public functions.
 */
#include "winshim/shell/WinKnownFolders.h"

#include "winshim/base/Utf.h"
#include "winshim/machine/Machine.h"

#include <cstring>
#include <string>

const KNOWNFOLDERID FOLDERID_Windows = {0xF38BF404, 0x1D43, 0x42F2, {0x93, 0x05, 0x67, 0xDE, 0x0B, 0x28, 0xFC, 0x23}};
const KNOWNFOLDERID FOLDERID_System = {0x1AC14E77, 0x02E7, 0x4E5D, {0xB7, 0x44, 0x2E, 0xB1, 0xAE, 0x51, 0x98, 0xB7}};
const KNOWNFOLDERID FOLDERID_SystemX86 = {0xD65231B0, 0xB2F1, 0x4857, {0xA4, 0xCE, 0xA8, 0xE7, 0xC6, 0xEA, 0x7D, 0x27}};
const KNOWNFOLDERID FOLDERID_ProgramFiles = {
    0x905E63B6, 0xC1BF, 0x494E, {0xB2, 0x9C, 0x65, 0xB7, 0x32, 0xD3, 0xD2, 0x1A}};
const KNOWNFOLDERID FOLDERID_ProgramFilesX64 = {
    0x6D809377, 0x6AF0, 0x444B, {0x89, 0x57, 0xA3, 0x77, 0x3F, 0x02, 0x20, 0x0E}};
const KNOWNFOLDERID FOLDERID_ProgramFilesX86 = {
    0x7C5A40EF, 0xA0FB, 0x4BFC, {0x87, 0x4A, 0xC0, 0xF2, 0xE0, 0xB9, 0xFA, 0x8E}};
const KNOWNFOLDERID FOLDERID_ProgramFilesCommonX64 = {
    0x6365D5A7, 0x0F0D, 0x45E5, {0x87, 0xF6, 0x0D, 0xA5, 0x6B, 0x6A, 0x4F, 0x7D}};
const KNOWNFOLDERID FOLDERID_ProgramFilesCommonX86 = {
    0xDE974D24, 0xD9C6, 0x4D3E, {0xBF, 0x91, 0xF4, 0x45, 0x51, 0x20, 0xB9, 0x17}};

namespace {

// The file-not-found failure that the header promises: Win32 error 2 in HRESULT form.
constexpr HRESULT fileNotFound = static_cast<HRESULT>(0x80070002u);

std::string windowsFolder()
{
    return winshim::textOf(winshim::machineSetting("windowsDirectory"), "C:\\Windows");
}

// The built-in place of a known folder; empty for an id that names none of them.
std::string defaultPath(const GUID &id)
{
    const std::string windows = windowsFolder();
    const std::string programs = winshim::textOf(winshim::machineSetting("programFiles"), "C:\\Program Files");
    // Derived from the one setting: "D:\Apps" makes this "D:\Apps (x86)", and the common folders
    // follow both.
    const std::string programsX86 = programs + " (x86)";
    // Built on each call, so the paths follow the current settings.
    const struct {
        const GUID &id;
        std::string path;
    } folders[] = {
        {FOLDERID_Windows, windows},
        {FOLDERID_System, windows + "\\System32"},
        {FOLDERID_SystemX86, windows + "\\SysWOW64"},
        {FOLDERID_ProgramFiles, programs},
        {FOLDERID_ProgramFilesX64, programs},
        {FOLDERID_ProgramFilesX86, programsX86},
        {FOLDERID_ProgramFilesCommonX64, programs + "\\Common Files"},
        {FOLDERID_ProgramFilesCommonX86, programsX86 + "\\Common Files"},
    };
    for (const auto &folder : folders)
        if (folder.id == id)
            return folder.path;
    return std::string();
}

std::string braced(const GUID &id)
{
    // Stays null if the conversion fails, which gives an empty key. The text is task memory and is
    // freed here once copied.
    LPOLESTR text = nullptr;
    StringFromCLSID(id, &text);
    const std::string out = text ? winshim::toUtf8(text) : std::string();
    CoTaskMemFree(text);
    return out;
}

LPWSTR taskCopy(const std::u16string &text)
{
    // The size is in bytes and has room for the terminator, which the copy includes.
    auto *out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
    if (out)
        std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    return out;
}

} // namespace

HRESULT WINAPI SHGetKnownFolderPath(REFKNOWNFOLDERID id, DWORD, HANDLE, PWSTR *path)
{
    if (!path)
        return E_INVALIDARG;
    *path = nullptr;
    winshim::Json fault;
    if (winshim::takeFault("SHGetKnownFolderPath", fault))
        return HRESULT(winshim::intOf(winshim::member(fault, "result"), E_FAIL));
    const winshim::Json &overrides = winshim::machineSetting("knownFolders");
    const std::string key = braced(id);
    std::string folder = defaultPath(id);
    // An override also works for an id the table does not hold. A null one leaves the path empty
    // and so hides a built-in folder.
    if (overrides.is_object() && overrides.contains(key))
        folder = winshim::textOf(overrides[key]);
    if (folder.empty())
        return fileNotFound;
    *path = taskCopy(winshim::toUtf16(folder));
    return *path ? S_OK : E_OUTOFMEMORY;
}

UINT WINAPI GetWindowsDirectoryW(LPWSTR buffer, UINT size)
{
    const std::u16string folder = winshim::toUtf16(windowsFolder());
    // "C:\Windows" has 10 characters: size 10 writes nothing and returns 11, while size 11 writes
    // the path and returns 10.
    if (!buffer || size <= folder.size())
        return UINT(folder.size() + 1);
    std::memcpy(buffer, folder.c_str(), (folder.size() + 1) * sizeof(WCHAR));
    return UINT(folder.size());
}
