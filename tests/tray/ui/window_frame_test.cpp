// The system frame of frameless windows: what applyFrame sets on a Qt window's native window, what
// the keeper puts back, and how the hook answers the frame's messages. The Windows build is learned
// once per process, so the builds before 10240 run in a fresh copy of the test program.
#include "tray/ui/FrameHook.h"
#include "tray/ui/WindowFrame.h"
#include "tests/support/Emulation.h"

#include "tests/tray/ui/support/UiTestSupport.h"
#include "tests/winshim/support/ScopedMachine.h"
#include "winapi.h"

#include <gtest/gtest.h>

#include <QWindow>

#include <cstdio>
#include <cstdlib>

using winshim::Json;

namespace {

const WCHAR frameProperty[] = VY_W("VymoraFrame");
const LONG_PTR boxes = LONG_PTR(WS_MINIMIZEBOX | WS_MAXIMIZEBOX);

HWND handleOf(QWindow &window)
{
    return reinterpret_cast<HWND>(window.winId());
}

uintptr_t mark(QWindow &window)
{
    return reinterpret_cast<uintptr_t>(GetPropW(handleOf(window), frameProperty));
}

// The calls made for one window, without its handle.
Json callsFor(ScopedMachine &machine, QWindow &window)
{
    Json out = Json::array();
    const Json observed = machine.observed();
    for (Json call : winshim::elements(winshim::member(observed, "windowCalls"))) {
        if (winshim::intOf(winshim::member(call, "hwnd")) != int64_t(window.winId()))
            continue;
        call.erase("hwnd");
        out.push_back(call);
    }
    return out;
}

Json attribute(int number, int value)
{
    return {{"api", "DwmSetWindowAttribute"}, {"attribute", number}, {"value", value}};
}

Json style(LONG_PTR value)
{
    return {{"api", "SetWindowLongPtrW"}, {"index", GWL_STYLE}, {"value", int64_t(value)}};
}

const Json markOne = {{"api", "SetPropW"}, {"name", "VymoraFrame"}, {"value", 1}};
const Json shadow = {{"api", "DwmExtendFrameIntoClientArea"}, {"margins", {1, 1, 1, 1}}};
const Json remeasure = {{"api", "SetWindowPos"}, {"insertAfter", 0}, {"x", 0},     {"y", 0},
                        {"width", 0},           {"height", 0},        {"flags", 0x237}};

class WindowFrame : public ::testing::Test {
protected:
    static void SetUpTestSuite() { startUiTestProcess(); }
};

bool hookAnswers(FrameHook &hook, HWND hwnd, UINT message, bool handled, qintptr result)
{
    MSG msg{hwnd, message, 1, 0, 0, {0, 0}, 0};
    qintptr got = -7;
    const bool answered = hook.nativeEventFilter(QByteArrayLiteral("windows_generic_MSG"), &msg, &got);
    return answered == handled && (!handled || got == result);
}

} // namespace

TEST_F(WindowFrame, AWindowAndAFlyoutGetTheSystemFrameOnce)
{
    ScopedMachine machine(R"({"windowsBuild": 22631})");
    QWindow window;
    QWindow flyout;
    SetWindowLongPtrW(handleOf(window), GWL_STYLE, LONG_PTR(WS_POPUP) | boxes);
    applyFrame(&window, int(FrameKind::window));
    applyFrame(&flyout, int(FrameKind::flyout));
    const LONG_PTR framed = LONG_PTR(WS_POPUP | WS_CAPTION | WS_THICKFRAME);
    EXPECT_EQ(GetWindowLongPtrW(handleOf(window), GWL_STYLE), framed);
    EXPECT_EQ(mark(window), 1u);
    EXPECT_EQ(callsFor(machine, window), Json({style(LONG_PTR(WS_POPUP) | boxes), markOne, style(framed), shadow,
                                               attribute(33, 2), remeasure}));
    const LONG_PTR flyoutStyle = LONG_PTR(WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION |
                                          WS_THICKFRAME);
    EXPECT_EQ(callsFor(machine, flyout),
              Json({markOne, style(flyoutStyle), shadow, attribute(33, 3), attribute(3, 1), remeasure}));

    // Framed already: a second call, of either kind, changes and records nothing but the kind.
    const size_t before = winshim::member(machine.observed(), "windowCalls").size();
    applyFrame(&window, int(FrameKind::window));
    applyFrame(&flyout, int(FrameKind::window));
    EXPECT_EQ(winshim::member(machine.observed(), "windowCalls").size(), before);
    int kind = -1;
    EXPECT_TRUE(registeredFrameKind(&flyout, kind));
    EXPECT_EQ(kind, int(FrameKind::window));
}

TEST_F(WindowFrame, TheKeeperPutsTheFrameBackWhenTheWindowIsShown)
{
    ScopedMachine machine(R"({"windowsBuild": 22631})");
    QWindow window;
    applyFrame(&window, int(FrameKind::flyout));
    SetWindowLongPtrW(handleOf(window), GWL_STYLE, LONG_PTR(WS_POPUP));
    window.show();
    EXPECT_EQ(GetWindowLongPtrW(handleOf(window), GWL_STYLE), LONG_PTR(WS_POPUP | WS_CAPTION | WS_THICKFRAME));

    QWindow never;
    never.show();
    EXPECT_EQ(mark(never), 0u) << "a window never framed stays as it is";

    auto *gone = new QWindow;
    applyFrame(gone, int(FrameKind::window));
    int kind = -1;
    EXPECT_TRUE(registeredFrameKind(gone, kind));
    delete gone;
    EXPECT_FALSE(registeredFrameKind(gone, kind));
    applyFrame(nullptr, int(FrameKind::window));
}

TEST_F(WindowFrame, ExtendingTheFrameGivesWholeOrOnePixelMargins)
{
    ScopedMachine machine(R"({"windowsBuild": 22631})");
    QWindow window;
    extendFrameIntoClient(&window, 1);
    extendFrameIntoClient(&window, 0);
    extendFrameIntoClient(&window, 2);
    extendFrameIntoClient(nullptr, 1);
    const Json whole = {{"api", "DwmExtendFrameIntoClientArea"}, {"margins", {-1, -1, -1, -1}}};
    EXPECT_EQ(callsFor(machine, window), Json({whole, shadow, shadow}));
    EXPECT_FALSE(systemFrameUnavailable());
}

TEST_F(WindowFrame, TheHookAnswersOnlyForMarkedWindows)
{
    FrameHook hook;
    const HWND full = reinterpret_cast<HWND>(uintptr_t(0x7100001));
    const HWND thin = reinterpret_cast<HWND>(uintptr_t(0x7100005));
    const HWND plain = reinterpret_cast<HWND>(uintptr_t(0x7100009));
    SetPropW(full, frameProperty, reinterpret_cast<HANDLE>(1));
    SetPropW(thin, frameProperty, reinterpret_cast<HANDLE>(2));
    struct Row {
        HWND hwnd;
        UINT message;
        bool handled;
        qintptr result;
    };
    const Row rows[] = {
        {full, WM_NCCALCSIZE, true, 0},  {full, WM_NCHITTEST, true, HTCLIENT}, {thin, WM_NCCALCSIZE, false, 0},
        {thin, WM_NCHITTEST, true, HTCLIENT}, {plain, WM_NCHITTEST, false, 0},  {plain, WM_NCCALCSIZE, false, 0},
        {full, WM_CLOSE, false, 0},
    };
    for (const Row &row : rows)
        EXPECT_TRUE(hookAnswers(hook, row.hwnd, row.message, row.handled, row.result))
            << reinterpret_cast<uintptr_t>(row.hwnd) << " " << row.message;
    MSG msg{full, WM_NCHITTEST, 0, 0, 0, {0, 0}, 0};
    qintptr result = 0;
    EXPECT_FALSE(hook.nativeEventFilter(QByteArrayLiteral("xcb_generic_event_t"), &msg, &result));
}

namespace {

// Before build 10240 a flyout gets the system's thin border and a window loses the mark.
[[noreturn]] void oldBuildCase()
{
    bool ok = false;
    {
        ScopedMachine machine(R"({"windowsBuild": 10239})");
        startUiTestProcess();
        QWindow flyout;
        QWindow window;
        SetWindowLongPtrW(handleOf(flyout), GWL_STYLE, LONG_PTR(WS_POPUP | WS_CAPTION | WS_SYSMENU) | boxes);
        SetPropW(handleOf(window), frameProperty, reinterpret_cast<HANDLE>(1));
        applyFrame(&flyout, int(FrameKind::flyout));
        applyFrame(&window, int(FrameKind::window));
        const LONG_PTR bordered = LONG_PTR(WS_POPUP | WS_BORDER | WS_THICKFRAME);
        const Json thinMark = {{"api", "SetPropW"}, {"name", "VymoraFrame"}, {"value", 2}};
        const Json flyoutCalls = callsFor(machine, flyout);
        const Json expected = {style(LONG_PTR(WS_POPUP | WS_CAPTION | WS_SYSMENU) | boxes), thinMark, style(bordered),
                               remeasure};
        const Json removed = {{"api", "RemovePropW"}, {"name", "VymoraFrame"}};
        int kind = -1;
        ok = systemFrameUnavailable() && flyoutCalls == expected && mark(window) == 0 &&
             callsFor(machine, window).back() == removed && registeredFrameKind(&window, kind);
        extendFrameIntoClient(&window, 1);
        ok = ok && callsFor(machine, window).back() == removed;
        if (!ok)
            std::fprintf(stderr, "FAILED: %s\n", flyoutCalls.dump().c_str());
    }
    std::_Exit(ok ? 0 : 1);
}

} // namespace

TEST(WindowFrameOld, BeforeBuild10240AFlyoutGetsTheThinBorderAndAWindowNoMark)
{
    SKIP_UNDER_EMULATION("each case runs in a fresh copy of the test program");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(oldBuildCase(), ::testing::ExitedWithCode(0), "");
}
