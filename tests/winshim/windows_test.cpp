/*
 * Exercises the window half of the simulated Windows API: classes, windows with their user data,
 * and the message queue with its waits. Windows are mostly made by messageWindow, which registers
 * a shared class on first use, and their procedure notes each message in a list kept per thread.
 * Tests that check deliveries clear that list first, then post, take and dispatch on the thread
 * that made the window. Messages left in the queue would reach the next test, so each test drains
 * them or destroys its window.
 */
#include "winapi.h"
#include "winshim/support/ScopedMachine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using winshim::Json;

namespace {

// What the test window's procedure saw, for the thread that dispatches.
thread_local std::vector<UINT> delivered;

LRESULT CALLBACK recordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The message is noted before the default handling runs, so one that causes another stands
    // ahead of it: WM_CLOSE, then the WM_DESTROY it leads to.
    delivered.push_back(message);
    return DefWindowProcW(window, message, wParam, lParam);
}

// Registers the test class once for the whole program (a class stays for the life of the process).
LPCWSTR testClass()
{
    static const WCHAR name[] = VY_W("WindowsTestClass");
    // A local static is initialised once, so later calls do not register again, which would fail
    // with ERROR_CLASS_ALREADY_EXISTS.
    static const bool registered = [] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = recordingProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = name;
        return RegisterClassExW(&windowClass) != 0;
    }();
    EXPECT_TRUE(registered);
    return name;
}

HWND messageWindow()
{
    return CreateWindowExW(0, testClass(), VY_W("test"), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}

} // namespace

TEST(Windows, AClassIsRegisteredOnceWhateverTheCaseOfItsName)
{
    // Registers the class here, so the test does not depend on another one having run before it.
    testClass();
    WNDCLASSEXW again{};
    again.cbSize = sizeof again;
    again.lpfnWndProc = DefWindowProcW;
    again.lpszClassName = VY_W("WINDOWSTESTCLASS");
    EXPECT_EQ(RegisterClassExW(&again), 0);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
    // The name is new this time, so the wrong structure size is what gets refused.
    again.cbSize = 48;
    again.lpszClassName = VY_W("OtherClass");
    EXPECT_EQ(RegisterClassExW(&again), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Windows, TheFaultPlanRefusesAClassOrAWindow)
{
    ScopedMachine machine;
    machine.setFault("RegisterClassExW", Json{{"lastError", 1410}, {"times", 1}});
    machine.setFault("CreateWindowExW", Json{{"lastError", 8}, {"times", 1}});
    WNDCLASSEXW refused{};
    refused.cbSize = sizeof refused;
    refused.lpfnWndProc = DefWindowProcW;
    refused.lpszClassName = VY_W("RefusedClass");
    // This registration must come before messageWindow. If this test runs alone, the class is
    // registered there for the first time and would take the fault itself. Error 1410 is
    // ERROR_CLASS_ALREADY_EXISTS, given although the name is new.
    EXPECT_EQ(RegisterClassExW(&refused), 0);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
    EXPECT_EQ(messageWindow(), nullptr);
    EXPECT_EQ(GetLastError(), 8u);
    HWND window = messageWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(DestroyWindow(window));
}

TEST(Windows, AWindowOfAnUnknownClassOrParentIsNotMade)
{
    EXPECT_EQ(CreateWindowExW(0, VY_W("NoSuchClass"), nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
    HWND bogus = reinterpret_cast<HWND>(uintptr_t(0x7777));
    EXPECT_EQ(CreateWindowExW(0, testClass(), nullptr, 0, 0, 0, 0, 0, bogus, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST(Windows, UserDataIsKeptPerWindow)
{
    HWND first = messageWindow();
    HWND second = CreateWindowExW(0, testClass(), nullptr, 0, 0, 0, 640, 480, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    // Each set returns the value before it: 0, then 42. The second window still reads 0, so the
    // slot is not shared.
    EXPECT_EQ(SetWindowLongPtrW(first, GWLP_USERDATA, 42), 0);
    EXPECT_EQ(SetWindowLongPtrW(first, GWLP_USERDATA, 43), 42);
    EXPECT_EQ(GetWindowLongPtrW(first, GWLP_USERDATA), 43);
    EXPECT_EQ(GetWindowLongPtrW(second, GWLP_USERDATA), 0);
    EXPECT_EQ(GetWindowLongPtrW(first, -4), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
    DestroyWindow(first);
    DestroyWindow(second);
    EXPECT_EQ(GetWindowLongPtrW(first, GWLP_USERDATA), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST(Windows, PostedMessagesAreTakenInOrderAndDispatchedToTheirWindow)
{
    delivered.clear();
    HWND window = messageWindow();
    ASSERT_TRUE(PostMessageW(window, WM_USER + 1, 7, 8));
    ASSERT_TRUE(PostMessageW(nullptr, WM_USER + 2, 0, 0));
    ASSERT_TRUE(PostMessageW(window, WM_CLIPBOARDUPDATE, 0, 0));
    MSG message{};
    // PM_NOREMOVE leaves the message queued; it is the one GetMessageW takes at the end.
    ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(message.message, WM_USER + 1);
    // A window handle of -1 asks for messages posted to no window, so the older message of the
    // window is passed over.
    ASSERT_TRUE(PeekMessageW(&message, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, WM_USER + 2);
    EXPECT_EQ(message.hwnd, nullptr);
    // With no window to deliver to, the dispatch returns 0 and nothing is noted.
    EXPECT_EQ(DispatchMessageW(&message), 0);
    ASSERT_TRUE(PeekMessageW(&message, window, WM_CLIPBOARDUPDATE, WM_CLIPBOARDUPDATE, PM_REMOVE));
    EXPECT_EQ(message.message, WM_CLIPBOARDUPDATE);
    EXPECT_FALSE(TranslateMessage(&message));
    DispatchMessageW(&message);
    ASSERT_EQ(GetMessageW(&message, nullptr, 0, 0), TRUE);
    EXPECT_EQ(message.hwnd, window);
    EXPECT_EQ(message.wParam, 7u);
    EXPECT_EQ(message.lParam, 8);
    DispatchMessageW(&message);
    EXPECT_FALSE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
    // The list follows the order of dispatch: the filtered peek took WM_CLIPBOARDUPDATE ahead of
    // the older WM_USER + 1.
    EXPECT_EQ(delivered, (std::vector<UINT>{WM_CLIPBOARDUPDATE, WM_USER + 1}));
    DestroyWindow(window);
}

TEST(Windows, DestroyingAWindowSendsDestroyAndDropsItsMessages)
{
    delivered.clear();
    HWND window = messageWindow();
    PostMessageW(window, WM_USER, 0, 0);
    std::thread other([window] {
        // A window can be destroyed only by the thread that made it. The join below keeps it alive
        // until this has been checked.
        EXPECT_FALSE(DestroyWindow(window));
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        EXPECT_FALSE(PostMessageW(reinterpret_cast<HWND>(uintptr_t(0x7777)), WM_USER, 0, 0));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    });
    other.join();
    ASSERT_TRUE(DestroyWindow(window));
    // WM_DESTROY is sent straight to the procedure. The queued WM_USER was not dispatched and goes
    // with the window.
    EXPECT_EQ(delivered, std::vector<UINT>{WM_DESTROY});
    MSG message{};
    EXPECT_FALSE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_FALSE(PostMessageW(window, WM_USER, 0, 0));
    EXPECT_FALSE(DestroyWindow(window));
}

TEST(Windows, CloseThroughTheDefaultProcedureDestroysTheWindow)
{
    delivered.clear();
    HWND window = messageWindow();
    PostMessageW(window, WM_CLOSE, 0, 0);
    MSG message{};
    ASSERT_EQ(GetMessageW(&message, nullptr, 0, 0), TRUE);
    DispatchMessageW(&message);
    EXPECT_EQ(delivered, (std::vector<UINT>{WM_CLOSE, WM_DESTROY}));
    EXPECT_FALSE(PostMessageW(window, WM_USER, 0, 0));
}

TEST(Windows, QuitComesAfterTheQueuedMessages)
{
    HWND window = messageWindow();
    // Quit is asked for first but comes last: GetMessageW hands out WM_USER, then returns FALSE
    // with exit code 3. The peek afterwards shows that the quit is reported once.
    PostQuitMessage(3);
    PostMessageW(window, WM_USER, 0, 0);
    MSG message{};
    EXPECT_EQ(GetMessageW(&message, nullptr, 0, 0), TRUE);
    EXPECT_EQ(message.message, WM_USER);
    EXPECT_EQ(GetMessageW(&message, nullptr, 0, 0), FALSE);
    EXPECT_EQ(message.message, WM_QUIT);
    EXPECT_EQ(message.wParam, 3u);
    EXPECT_FALSE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
    DestroyWindow(window);
}

TEST(Windows, GetMessageWaitsForAMessageFromAnotherThread)
{
    HWND window = messageWindow();
    std::thread poster([window] {
        // The pause gives the main thread time to block in GetMessageW before the message arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        PostMessageW(window, WM_USER + 5, 0, 0);
    });
    MSG message{};
    EXPECT_EQ(GetMessageW(&message, nullptr, 0, 0), TRUE);
    EXPECT_EQ(message.message, WM_USER + 5);
    poster.join();
    DestroyWindow(window);
}

TEST(Windows, MsgWaitReturnsForTheEventOrTheQueue)
{
    HWND window = messageWindow();
    // The event is manual-reset and starts unset, so the first wait has nothing to return for.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &event, 30, QS_ALLINPUT, MWMO_INPUTAVAILABLE), WAIT_TIMEOUT);

    std::thread poster([window] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        PostMessageW(window, WM_USER, 0, 0);
    });
    // With one handle, WAIT_OBJECT_0 stands for the event and WAIT_OBJECT_0 + 1 for the queue.
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &event, 5000, QS_ALLINPUT, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0 + 1);
    poster.join();
    // The message is still queued: with MWMO_INPUTAVAILABLE it counts, without it only new input does.
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &event, 0, QS_ALLINPUT, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0 + 1);
    MSG message{};
    // Peeking marks the message as seen even though it stays queued, so the next wait, without
    // MWMO_INPUTAVAILABLE, times out.
    ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &event, 30, QS_ALLINPUT, 0), WAIT_TIMEOUT);

    std::thread setter([event] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        SetEvent(event);
    });
    // The message has to go first, or the next wait would return for the queue at once and not for
    // the event.
    PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &event, 5000, QS_ALLINPUT, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0);
    setter.join();
    // Without handles the wait is on the queue alone, which is empty by now.
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, MWMO_INPUTAVAILABLE), WAIT_TIMEOUT);
    CloseHandle(event);
    DestroyWindow(window);
}

TEST(Windows, TheProgramsModuleHandleIsThere)
{
    EXPECT_NE(GetModuleHandleW(nullptr), nullptr);
}
