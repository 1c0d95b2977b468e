#pragma once
// Windows, window classes and the message queues of threads. Windows live in the process that made
// them and belong to the thread that created them: messages posted to a window wait in its thread's
// queue, and only that thread takes and dispatches them.
#include "winshim/base/WinBase.h"
#include "winshim/display/WinDisplay.h"

#include <cstdint>

struct HWND__;
using HWND = HWND__ *;
struct HICON__;
using HICON = HICON__ *;
using HCURSOR = HICON;
struct HBRUSH__;
using HBRUSH = HBRUSH__ *;
struct HMENU__;
using HMENU = HMENU__ *;
using ATOM = WORD;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using LONG_PTR = intptr_t;
using WNDPROC = LRESULT(CALLBACK *)(HWND, UINT, WPARAM, LPARAM);

// The parent of a message-only window: it is never shown and receives only what is posted to it.
#define HWND_MESSAGE (reinterpret_cast<HWND>(static_cast<intptr_t>(-3)))

struct WNDCLASSEXW {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
    HICON hIconSm;
};
static_assert(sizeof(WNDCLASSEXW) == 80, "WNDCLASSEXW keeps its Windows size");

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
    DWORD lPrivate;
};
using LPMSG = MSG *;

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_CLIPBOARDUPDATE = 0x031D;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
constexpr DWORD QS_ALLINPUT = 0x04FF;
constexpr DWORD MWMO_INPUTAVAILABLE = 0x0004;
constexpr int GWLP_USERDATA = -21;
constexpr int GWL_STYLE = -16;

constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_DLGFRAME = 0x00400000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;

constexpr UINT WM_NCCALCSIZE = 0x0083;
constexpr UINT WM_NCHITTEST = 0x0084;
constexpr LRESULT HTCLIENT = 1;

constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_FRAMECHANGED = 0x0020;
constexpr UINT SWP_NOOWNERZORDER = 0x0200;

constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr DWORD ERROR_INVALID_INDEX = 1413;

// Class names compare without regard to the case of A to Z. A name already registered in this
// process is refused with ERROR_CLASS_ALREADY_EXISTS. The system class "STATIC" is there without
// registering it, with DefWindowProcW as its procedure.
ATOM WINAPI RegisterClassExW(const WNDCLASSEXW *windowClass);
// parent is null (a top-level window), HWND_MESSAGE or a window of this process. The window belongs to
// the calling thread. Top-level windows receive WM_DISPLAYCHANGE when the desktop changes.
HWND WINAPI CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                            int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
// Only the owning thread may destroy a window; it receives WM_DESTROY first. Messages still queued
// for it are dropped.
BOOL WINAPI DestroyWindow(HWND window);
// GWLP_USERDATA of this process's windows, and GWL_STYLE of any window (below).
LONG_PTR WINAPI SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
LONG_PTR WINAPI GetWindowLongPtrW(HWND window, int index);
// WM_CLOSE destroys the window; every other message is answered with 0 (WM_NCCREATE with TRUE).
LRESULT WINAPI DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// A null window posts to the calling thread's own queue.
BOOL WINAPI PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Filters: window null takes every message of the thread, (HWND)-1 only those posted to the thread
// itself; a range of 0 to 0 takes every message. WM_QUIT comes once the queue holds nothing else.
BOOL WINAPI GetMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax);
BOOL WINAPI PeekMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT removeMessage);
// Nothing to translate: there is no keyboard input in the queues.
BOOL WINAPI TranslateMessage(const MSG *message);
LRESULT WINAPI DispatchMessageW(const MSG *message);
void WINAPI PostQuitMessage(int exitCode);
// Waits for one of the events or for the calling thread's queue: WAIT_OBJECT_0 + count when a message
// is there (with MWMO_INPUTAVAILABLE any message, else one that came since the queue was last looked
// at). Only the wake mask QS_ALLINPUT is known; waiting for all objects is not supported.
DWORD WINAPI MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE *handles, DWORD milliseconds, DWORD wakeMask,
                                         DWORD flags);

// The attributes a frame needs, kept for any non-null window handle: this process's own windows and
// the native windows of the GUI toolkit alike (under X, a Qt window's id). A window nobody styled yet
// has the style of a borderless pop-up: WS_POPUP, WS_VISIBLE, WS_CLIPSIBLINGS and WS_CLIPCHILDREN.
// Each change is logged in the machine's observed "windowCalls" and can be refused by the fault plan
// under the function's name ("lastError" names the error).
BOOL WINAPI SetPropW(HWND window, LPCWSTR name, HANDLE data);
// Null when the window has no such property; names compare ignoring the case of A to Z.
HANDLE WINAPI GetPropW(HWND window, LPCWSTR name);
HANDLE WINAPI RemovePropW(HWND window, LPCWSTR name);
// Nothing moves on the simulated desktop: the call is only recorded with its flags.
BOOL WINAPI SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags);
