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

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
constexpr DWORD QS_ALLINPUT = 0x04FF;
constexpr DWORD MWMO_INPUTAVAILABLE = 0x0004;
constexpr int GWLP_USERDATA = -21;

constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr DWORD ERROR_INVALID_INDEX = 1413;

// Class names compare without regard to the case of A to Z. A name already registered in this
// process is refused with ERROR_CLASS_ALREADY_EXISTS.
ATOM WINAPI RegisterClassExW(const WNDCLASSEXW *windowClass);
// parent is null (a top-level window), HWND_MESSAGE or a window of this process. The window belongs to
// the calling thread. Top-level windows receive WM_DISPLAYCHANGE when the desktop changes.
HWND WINAPI CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                            int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
// Only the owning thread may destroy a window; it receives WM_DESTROY first. Messages still queued
// for it are dropped.
BOOL WINAPI DestroyWindow(HWND window);
// Only GWLP_USERDATA is kept.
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
