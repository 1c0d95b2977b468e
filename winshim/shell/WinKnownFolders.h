#pragma once
// Known folders and the Windows folder of the simulated machine. The machine's "windowsDirectory"
// (default "C:\Windows") and "programFiles" (default "C:\Program Files") place the folders; member
// "knownFolders", an object from a folder's braced id to a path or null (the folder does not exist),
// overrides any of them. SHGetKnownFolderPath takes the fault plan under its name ("result").
#include "winshim/base/WinBase.h"
#include "winshim/com/WinCom.h"

using KNOWNFOLDERID = GUID;
using REFKNOWNFOLDERID = const KNOWNFOLDERID &;
using PWSTR = WCHAR *;

extern const KNOWNFOLDERID FOLDERID_Windows;
extern const KNOWNFOLDERID FOLDERID_System;
extern const KNOWNFOLDERID FOLDERID_SystemX86;
extern const KNOWNFOLDERID FOLDERID_ProgramFiles;
extern const KNOWNFOLDERID FOLDERID_ProgramFilesX64;
extern const KNOWNFOLDERID FOLDERID_ProgramFilesX86;
extern const KNOWNFOLDERID FOLDERID_ProgramFilesCommonX64;
extern const KNOWNFOLDERID FOLDERID_ProgramFilesCommonX86;

// The folder's path in task memory (free it with CoTaskMemFree, also after a failure, when *path is
// null). A folder unknown or missing fails with HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND).
HRESULT WINAPI SHGetKnownFolderPath(REFKNOWNFOLDERID id, DWORD flags, HANDLE token, PWSTR *path);

// The Windows folder's length in characters without the terminator; with a buffer too small (size in
// characters) the length needed with it, and nothing written.
UINT WINAPI GetWindowsDirectoryW(LPWSTR buffer, UINT size);
