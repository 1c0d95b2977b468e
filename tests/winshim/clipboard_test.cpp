#include "winapi.h"
#include "winshim/support/ScopedMachine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

using winshim::Json;

namespace {

LPCWSTR listenerClass()
{
    static const WCHAR name[] = VY_W("ClipboardTestListener");
    static const bool registered = [] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.lpszClassName = name;
        return RegisterClassExW(&windowClass) != 0;
    }();
    EXPECT_TRUE(registered);
    return name;
}

HGLOBAL blockOf(const std::u16string &text)
{
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(WCHAR));
    auto *target = static_cast<WCHAR *>(GlobalLock(memory));
    std::memcpy(target, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    GlobalUnlock(memory);
    return memory;
}

bool writeText(const std::u16string &text)
{
    if (!OpenClipboard(nullptr))
        return false;
    HGLOBAL memory = blockOf(text);
    const bool written = EmptyClipboard() && SetClipboardData(CF_UNICODETEXT, memory);
    if (!written)
        GlobalFree(memory);
    CloseClipboard();
    return written;
}

// The text on the clipboard, read the way a program reads it; "<none>" without CF_UNICODETEXT.
std::u16string readText()
{
    if (!OpenClipboard(nullptr))
        return u"<closed>";
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    const auto *text = data ? static_cast<const WCHAR *>(GlobalLock(data)) : nullptr;
    const std::u16string out = text ? std::u16string(text) : u"<none>";
    if (text)
        GlobalUnlock(data);
    CloseClipboard();
    return out;
}

// Counts the clipboard updates that reach window within the time limit.
int updatesWithin(HWND window, int ms)
{
    int updates = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        MSG message{};
        while (PeekMessageW(&message, window, 0, 0, PM_REMOVE))
            updates += message.message == WM_CLIPBOARDUPDATE ? 1 : 0;
        MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
    return updates;
}

// Counts the clipboard updates one change brings to window: waits for the first (ten seconds at most),
// then takes the ones after it until none has come for 300 ms.
int updatesOfAChange(HWND window)
{
    int updates = 0;
    const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (updates == 0 && std::chrono::steady_clock::now() < ceiling)
        updates = updatesWithin(window, 10);
    for (int more = updates; more > 0; updates += more)
        more = updatesWithin(window, 300);
    return updates;
}

} // namespace

TEST(Clipboard, TextWrittenReadsBackAndStepsTheSequenceOnce)
{
    ScopedMachine machine;
    const DWORD before = GetClipboardSequenceNumber();
    ASSERT_TRUE(writeText(u"a\r\nb \u00e9"));
    EXPECT_EQ(GetClipboardSequenceNumber(), before + 1);
    EXPECT_EQ(readText(), u"a\r\nb \u00e9");
    EXPECT_EQ(GetClipboardSequenceNumber(), before + 1);
    EXPECT_EQ(winshim::textOf(machine.clipboard()["text"]), "a\r\nb \xc3\xa9");
    EXPECT_FALSE(machine.clipboard().contains("openBy"));
}

TEST(Clipboard, AnEmptyTextIsAnEmptyFormatAndAnImageIsNoText)
{
    ScopedMachine machine;
    ASSERT_TRUE(writeText(u""));
    EXPECT_EQ(readText(), u"");
    machine.copyToClipboard(Json{{"image", "28000000"}});
    EXPECT_EQ(readText(), u"<none>");
    ASSERT_TRUE(OpenClipboard(nullptr));
    HANDLE image = GetClipboardData(CF_DIB);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(static_cast<const uint8_t *>(GlobalLock(image))[0], 0x28);
    GlobalUnlock(image);
    CloseClipboard();
}

TEST(Clipboard, ACallerWithoutTheClipboardOpenIsRefused)
{
    ScopedMachine machine;
    EXPECT_FALSE(EmptyClipboard());
    EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
    EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), nullptr);
    EXPECT_FALSE(CloseClipboard());
    ASSERT_TRUE(OpenClipboard(nullptr));
    std::thread other([] {
        EXPECT_FALSE(OpenClipboard(nullptr));
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        EXPECT_FALSE(EmptyClipboard());
    });
    other.join();
    EXPECT_TRUE(CloseClipboard());
}

TEST(Clipboard, AClipboardHeldOpenByAnotherProgramCannotBeOpened)
{
    ScopedMachine machine;
    machine.holdClipboardOpen(true);
    EXPECT_FALSE(OpenClipboard(nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    machine.holdClipboardOpen(false);
    EXPECT_TRUE(OpenClipboard(nullptr));
    CloseClipboard();
}

TEST(Clipboard, AnOpeningByAProcessThatHasGoneDoesNotCount)
{
    ScopedMachine machine;
    machine.edit([](Json &m) { m["clipboard"]["openBy"] = Json{{"process", 999999999}, {"thread", 1}}; });
    EXPECT_TRUE(OpenClipboard(nullptr));
    CloseClipboard();
}

TEST(Clipboard, ListenersHearOwnWritesAndAnotherProgramsCopiesOncePerChange)
{
    ScopedMachine machine;
    HWND window = CreateWindowExW(0, listenerClass(), nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_TRUE(AddClipboardFormatListener(window));
    EXPECT_EQ(updatesWithin(window, 100), 0);
    ASSERT_TRUE(writeText(u"own"));
    EXPECT_EQ(updatesOfAChange(window), 1);
    readText();
    EXPECT_EQ(updatesWithin(window, 100), 0);
    machine.copyToClipboard(Json{{"text", "theirs"}});
    EXPECT_EQ(updatesOfAChange(window), 1);
    machine.edit([](Json &m) { m["unrelated"] = 1; });
    EXPECT_EQ(updatesWithin(window, 200), 0);
    ASSERT_TRUE(RemoveClipboardFormatListener(window));
    machine.copyToClipboard(Json{{"text", "unheard"}});
    EXPECT_EQ(updatesWithin(window, 200), 0);
    EXPECT_FALSE(RemoveClipboardFormatListener(window));
    DestroyWindow(window);
}

TEST(Clipboard, TheFaultPlanRefusesAListenerOrMemory)
{
    ScopedMachine machine;
    machine.setFault("AddClipboardFormatListener", Json{{"lastError", 5}, {"times", 1}});
    machine.setFault("GlobalAlloc", Json{{"lastError", 8}, {"times", 1}});
    HWND window = CreateWindowExW(0, listenerClass(), nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    EXPECT_FALSE(AddClipboardFormatListener(window));
    EXPECT_EQ(GetLastError(), 5u);
    EXPECT_TRUE(AddClipboardFormatListener(window));
    EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, 16), nullptr);
    EXPECT_EQ(GetLastError(), 8u);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, 16);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(GlobalFree(memory), nullptr);
    EXPECT_EQ(GlobalFree(memory), memory);
    RemoveClipboardFormatListener(window);
    DestroyWindow(window);
}

TEST(Clipboard, GlobalMemoryCountsItsLocks)
{
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, 4);
    void *first = GlobalLock(memory);
    EXPECT_EQ(GlobalLock(memory), first);
    EXPECT_TRUE(GlobalUnlock(memory));
    EXPECT_FALSE(GlobalUnlock(memory));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    GlobalFree(memory);
    EXPECT_EQ(GlobalLock(memory), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}
