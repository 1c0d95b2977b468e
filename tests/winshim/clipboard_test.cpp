#include "winapi.h"
#include "winshim/clipboard/GlobalBlocks.h"
#include "tests/support/Ceiling.h"
#include "winshim/support/ScopedMachine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <sys/resource.h>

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

// A window of the test's own to write with: as on Windows, an opening without one cannot set data.
HWND writingWindow()
{
    static const HWND window =
        CreateWindowExW(0, listenerClass(), nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    return window;
}

bool writeText(const std::u16string &text, HWND owner = writingWindow())
{
    if (!OpenClipboard(owner))
        return false;
    HGLOBAL memory = blockOf(text);
    const bool written = EmptyClipboard() && SetClipboardData(CF_UNICODETEXT, memory);
    if (!written)
        GlobalFree(memory);
    CloseClipboard();
    return written;
}

// Copies the bytes of a block as format, as a program with a window of its own does.
bool copyBlock(UINT format, const std::string &block)
{
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, block.size());
    std::memcpy(GlobalLock(memory), block.data(), block.size());
    GlobalUnlock(memory);
    if (!OpenClipboard(writingWindow())) {
        GlobalFree(memory);
        return false;
    }
    const bool set = EmptyClipboard() && SetClipboardData(format, memory) == memory;
    if (!set)
        GlobalFree(memory);
    return CloseClipboard() && set;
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
    const auto ceiling = std::chrono::steady_clock::now() + kWaitCeiling;
    while (updates == 0 && std::chrono::steady_clock::now() < ceiling)
        updates = updatesWithin(window, 10);
    for (int more = updates; more > 0; updates += more)
        more = updatesWithin(window, 300);
    return updates;
}

// The bytes of a CF_UNICODETEXT block of ASCII text, with its terminating 0.
std::string utf16Block(const std::string &ascii)
{
    std::string bytes;
    for (char c : ascii + '\0') {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

template <typename Text>
Text repeated(const Text &piece, int times)
{
    Text all;
    for (int i = 0; i < times; ++i)
        all += piece;
    return all;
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

// The machine file holds the text as UTF-8: characters of every length, on either side of the seams
// of the pieces it is written in, and a lone half of a pair as the replacement character. The text
// ends at its first 0. Runs of four units that are all ASCII or all two bytes long go over as one
// word: the edges of both ranges, and a run of four that one unit takes out of its range.
TEST(Clipboard, EveryCharacterGoesIntoTheFileAsUtf8)
{
    ScopedMachine machine;
    const std::u16string run(4093, u'a');
    const std::string runUtf8(4093, 'a');
    const struct {
        std::u16string text;
        std::string file;
    } cases[] = {
        {u"a\u00e9\u07ff\u0800\u20ac\uffff\U0001F600z", "a\xc3\xa9\xdf\xbf\xe0\xa0\x80\xe2\x82\xac\xef\xbf\xbf\xf0\x9f\x98\x80z"},
        {u"a\xd800" u"b\xdc00", "a\xef\xbf\xbd" "b\xef\xbf\xbd"},
        {std::u16string(u"ab\0cd", 5), "ab"},
        {u"\u0001\u007f\u0001\u007f\u0080\u07ff\u0080\u07ff\u0080\u0080\u0080\u0800\u07ff\u07ff\u07ff\u007f",
         "\x01\x7f\x01\x7f" "\xc2\x80\xdf\xbf\xc2\x80\xdf\xbf" "\xc2\x80\xc2\x80\xc2\x80\xe0\xa0\x80"
         "\xdf\xbf\xdf\xbf\xdf\xbf\x7f"},
        {std::u16string(u"\u00e9\u00e9\0\u00e9\u00e9\u00e9\u00e9\u00e9", 8), "\xc3\xa9\xc3\xa9"},
        {run + u"\U0001F600\u00e9", runUtf8 + "\xf0\x9f\x98\x80\xc3\xa9"},
        {run + u"xyz\u00e9", runUtf8 + "xyz\xc3\xa9"},
        // Sixteen units at a time where all are ASCII or all two bytes long: a run that one unit
        // takes out of its range, at either end, or a 0 ends.
        {std::u16string(15, u'a') + u"\u0080" + std::u16string(16, u'\u007f'),
         std::string(15, 'a') + "\xc2\x80" + std::string(16, '\x7f')},
        {u"\u0800" + std::u16string(15, u'\u07ff') + u"\u0080", "\xe0\xa0\x80" + [] {
             std::string e;
             for (int i = 0; i < 15; ++i)
                 e += "\xdf\xbf";
             return e;
         }() + "\xc2\x80"},
        {std::u16string(16, u'\u0001') + std::u16string(u"abcdefghijklm\0op", 16), std::string(16, '\x01') + "abcdefghijklm"},
        {std::u16string(3000, u'\u00e9'), [] {
             std::string e;
             for (int i = 0; i < 3000; ++i)
                 e += "\xc3\xa9";
             return e;
         }()},
        // Sixteen units at a time where all are three bytes long: the edges of the range on either
        // side of the halves of pairs, a run that a two-byte unit, a lone half or a 0 takes out of it,
        // and a run longer than a piece.
        {repeated(std::u16string(u"\u0800\ud7ff\ue000\uffff"), 4),
         repeated(std::string("\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf"), 4)},
        {std::u16string(15, u'\u4e2d') + u"\u07ff", repeated(std::string("\xe4\xb8\xad"), 15) + "\xdf\xbf"},
        {std::u16string(7, u'\u4e2d') + u"\xd800" + std::u16string(8, u'\u4e2d'),
         repeated(std::string("\xe4\xb8\xad"), 7) + "\xef\xbf\xbd" + repeated(std::string("\xe4\xb8\xad"), 8)},
        {std::u16string(u"\u4e2d\u4e2d\0", 3) + std::u16string(13, u'\u4e2d'), repeated(std::string("\xe4\xb8\xad"), 2)},
        {std::u16string(100001, u'\ufffd'), repeated(std::string("\xef\xbf\xbd"), 100001)},
        {std::u16string(140000, u'\u00e9') + u"\U0001F600", repeated(std::string("\xc3\xa9"), 140000) + "\xf0\x9f\x98\x80"},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(writeText(c.text));
        EXPECT_EQ(winshim::textOf(machine.clipboard()["text"]), c.file) << c.file.substr(0, 16);
    }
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

// Every call of every program parses the machine file: a copy of megabytes must not land in it, or
// each of them would pay its size. The contents still read back whole, and emptying the clipboard
// leaves no file of them behind.
TEST(Clipboard, ContentsStayOutOfTheMachineFileAndGoWhenEmptied)
{
    std::string marked;
    for (int n = 0; marked.size() < (1u << 20); ++n)
        marked += "contents " + std::to_string(n) + "\n";
    const struct Case {
        const char *what;
        UINT format;
        std::string block;
    } cases[] = {
        {"text", CF_UNICODETEXT, utf16Block(marked)},
        {"image", CF_DIB, std::string("\x28\x00\x00\x00", 4) + marked},
    };
    for (const Case &c : cases) {
        ScopedMachine machine;
        ASSERT_TRUE(copyBlock(c.format, c.block)) << c.what;

        std::ifstream file(machine.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_LT(text.size(), 1024u) << c.what << ": " << text.substr(0, 200);
        EXPECT_EQ(text.find("contents 1"), std::string::npos) << c.what;
        EXPECT_EQ(text.find("636f6e74656e747320"), std::string::npos) << c.what << " as hex";

        ASSERT_TRUE(OpenClipboard(nullptr));
        HANDLE data = GetClipboardData(c.format);
        ASSERT_NE(data, nullptr) << c.what;
        std::string read;
        ASSERT_TRUE(winshim::globalBytes(data, read));
        EXPECT_TRUE(read == c.block) << c.what << " reads back " << read.size() << " bytes";
        ASSERT_TRUE(EmptyClipboard());
        ASSERT_TRUE(CloseClipboard());
        for (const auto &entry : std::filesystem::directory_iterator(machine.folder()))
            EXPECT_EQ(entry.path().filename().string().rfind("clipboard", 0), std::string::npos)
                << c.what << " left " << entry.path();
    }
}

// A copy's contents go over the last copy's side file in place: a shorter one after a longer one
// (which the file took in several pieces) reads back exactly, with nothing of the longer one's tail.
TEST(Clipboard, ShorterContentsAfterLongerReadBackWithoutTheOldTail)
{
    const std::string longer(600 << 10, 'L');
    const struct Case {
        const char *what;
        UINT format;
        std::string longBlock;
        std::string shortBlock;
    } cases[] = {
        {"text", CF_UNICODETEXT, utf16Block(longer), utf16Block("short")},
        {"image", CF_DIB, std::string("\x28\x00\x00\x00", 4) + longer, std::string("\x28\x00\x00\x00", 4) + "short"},
    };
    for (const Case &c : cases) {
        ScopedMachine machine;
        ASSERT_TRUE(copyBlock(c.format, c.longBlock)) << c.what;
        ASSERT_TRUE(copyBlock(c.format, c.shortBlock)) << c.what;
        ASSERT_TRUE(OpenClipboard(nullptr));
        HANDLE data = GetClipboardData(c.format);
        ASSERT_NE(data, nullptr) << c.what;
        std::string read;
        ASSERT_TRUE(winshim::globalBytes(data, read));
        EXPECT_TRUE(read == c.shortBlock) << c.what << " reads back " << read.size() << " bytes";
        ASSERT_TRUE(CloseClipboard());
    }
}

// A text that cannot be written whole (here: the process may write files of so many bytes only) is
// refused, and the clipboard is left with no text rather than the start of the refused one over the
// rest of the one before it, which no program copied; the file goes as the opening closes.
TEST(Clipboard, ATextThatCannotBeWrittenWholeLeavesNoPieceOfIt)
{
    ScopedMachine machine;
    ASSERT_TRUE(OpenClipboard(writingWindow()));
    ASSERT_TRUE(EmptyClipboard());
    HGLOBAL first = blockOf(std::u16string(200000, u'A'));
    ASSERT_EQ(SetClipboardData(CF_UNICODETEXT, first), first);
    const auto oldSignal = signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limited = old;
    limited.rlim_cur = 300000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    HGLOBAL second = blockOf(std::u16string(200000, u'\u00e9'));
    const HANDLE set = SetClipboardData(CF_UNICODETEXT, second);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldSignal);
    EXPECT_EQ(set, nullptr);
    if (!set)
        GlobalFree(second);
    ASSERT_TRUE(CloseClipboard());
    const std::u16string read = readText();
    EXPECT_TRUE(read == u"<none>") << read.size() << " units read back";
    EXPECT_FALSE(std::filesystem::exists(machine.folder() + "/clipboard.text"));
}

// Windows documents it: once an opening without a window has emptied the clipboard, its owner is
// none and SetClipboardData fails. The emptying stands; a later opening with a window writes.
TEST(Clipboard, AnOpeningWithoutAWindowEmptiesButCannotSetData)
{
    ScopedMachine machine;
    ASSERT_TRUE(writeText(u"before"));
    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_TRUE(EmptyClipboard());
    HGLOBAL memory = blockOf(u"refused");
    EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, memory), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
    GlobalFree(memory);
    ASSERT_TRUE(CloseClipboard());
    EXPECT_EQ(readText(), u"<none>");
    EXPECT_TRUE(writeText(u"after"));
    EXPECT_EQ(readText(), u"after");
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

// The owner tells a program whether the last write was its own: the window named by the opening that
// emptied the clipboard, whatever openings only read since; none after an opening without a window or
// another program's copy, or once the window has gone.
TEST(Clipboard, TheOwnerIsTheWindowOfTheOpeningThatEmptiedTheClipboard)
{
    ScopedMachine machine;
    HWND window = CreateWindowExW(0, listenerClass(), nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    EXPECT_EQ(GetClipboardOwner(), nullptr);
    ASSERT_TRUE(writeText(u"ours", window));
    EXPECT_EQ(GetClipboardOwner(), window);
    EXPECT_EQ(readText(), u"ours");
    EXPECT_EQ(GetClipboardOwner(), window);

    machine.copyToClipboard(Json{{"text", "theirs"}});
    EXPECT_EQ(GetClipboardOwner(), nullptr);
    ASSERT_TRUE(writeText(u"ours again", window));
    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_TRUE(EmptyClipboard());
    ASSERT_TRUE(CloseClipboard());
    EXPECT_EQ(GetClipboardOwner(), nullptr);

    // Another process's window of the same number is not ours.
    const auto number = int64_t(reinterpret_cast<uintptr_t>(window));
    machine.edit([&](Json &m) { m["clipboard"]["owner"] = Json{{"process", 999999999}, {"window", number}}; });
    EXPECT_NE(GetClipboardOwner(), nullptr);
    EXPECT_NE(GetClipboardOwner(), window);

    ASSERT_TRUE(writeText(u"ours", window));
    DestroyWindow(window);
    EXPECT_EQ(GetClipboardOwner(), nullptr);
    EXPECT_FALSE(OpenClipboard(window));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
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
