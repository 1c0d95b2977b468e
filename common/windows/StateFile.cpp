#include "common/windows/StateFile.h"

#include "common/CompanyFolder.h"
#include "common/windows/HandleOwner.h"

namespace Vymora {

namespace {

constexpr DWORD largestRead = 1023;

} // namespace

WString stateFilePath(const WCHAR *fileName)
{
    const WCHAR *base = _wgetenv(VY_W("LOCALAPPDATA"));
    if (!base || !*base)
        return WString();
    const std::string company = companyFolder;
    const WString folder = WString(base) + VY_W("\\") + WString(company.begin(), company.end());
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder + VY_W("\\") + fileName;
}

bool readStateFile(const WString &path, std::string &text)
{
    const HandleOwner file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    char buffer[largestRead];
    DWORD total = 0;
    DWORD count = 0;
    bool ok = true;
    while (total < largestRead && (ok = ReadFile(file.get(), buffer + total, largestRead - total, &count, nullptr) != 0)
           && count > 0)
        total += count;
    if (!ok)
        return false;
    text.assign(buffer, total);
    return true;
}

void writeStateFile(const WString &path, const std::string &text)
{
    if (text.empty())
        return;
    const HandleOwner file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return;
    DWORD written = 0;
    WriteFile(file.get(), text.data(), DWORD(text.size()), &written, nullptr);
    FlushFileBuffers(file.get());
}

std::string asciiName(const WString &name)
{
    std::string out;
    for (const WCHAR unit : name)
        out += unit < 128 ? char(unit) : '?';
    return out;
}

WString nameFromBytes(const char *bytes)
{
    WString out;
    for (; *bytes; ++bytes)
        out += WCHAR(uint16_t(int16_t(static_cast<signed char>(*bytes))));
    return out;
}

} // namespace Vymora
