#pragma once
// The clipboard, shared by every process of the simulated machine through the machine file's member
// "clipboard": {"sequence": n, "text": "...", "image": "<hex bytes>", "openBy": {"process": p,
// "thread": t}, "owner": {"process": p, "window": w}, "heldOpen": bool}. "text" is CF_UNICODETEXT
// (UTF-8 in the file), "image" CF_DIB; a missing member is a format the clipboard does not hold. "heldOpen" plays another program that keeps
// the clipboard open, and a fault planned for OpenClipboard one that holds it for that many tries.
// The sequence number steps once for every opening that changed the contents, when it closes; each
// step reaches the windows registered as format listeners as WM_CLIPBOARDUPDATE, also when another
// process (a test) made it.
#include "winshim/clipboard/WinGlobalMemory.h"
#include "winshim/windows/WinWindows.h"

constexpr UINT CF_DIB = 8;
constexpr UINT CF_UNICODETEXT = 13;

constexpr DWORD ERROR_CLIPBOARD_NOT_OPEN = 1418;

DWORD WINAPI GetClipboardSequenceNumber();
// Fails with ERROR_ACCESS_DENIED while another thread or process has the clipboard open.
// EmptyClipboard makes owner, which may be null, the clipboard's owner; a window that does not exist
// fails with ERROR_INVALID_WINDOW_HANDLE.
BOOL WINAPI OpenClipboard(HWND owner);
BOOL WINAPI CloseClipboard();
BOOL WINAPI EmptyClipboard();
// The clipboard keeps the block; it is valid until the clipboard closes.
HANDLE WINAPI GetClipboardData(UINT format);
// Only CF_UNICODETEXT and CF_DIB; the clipboard takes the block over on success. After an opening
// that named no window has emptied the clipboard, there is no owner to take the data: it fails with
// ERROR_CLIPBOARD_NOT_OPEN, as Windows documents.
HANDLE WINAPI SetClipboardData(UINT format, HANDLE memory);
// The window named by the opening that last emptied the clipboard; null when that opening named none,
// when the window has gone, or when a test wrote the contents (another program without a window).
HWND WINAPI GetClipboardOwner();
BOOL WINAPI AddClipboardFormatListener(HWND window);
BOOL WINAPI RemoveClipboardFormatListener(HWND window);
