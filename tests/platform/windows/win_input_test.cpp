// The Windows input simulator against the stand-in's log of injected events: each SendInput call
// is one line, its events joined by " + ".
#include "server/base/ServerConfig.h"
#include "server/platform/windows/WinInput.h"
#include "tests/support/Emulation.h"
#include "tests/winshim/support/ScopedMachine.h"

#include "winapi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Vymora;
using winshim::Json;
using Calls = std::vector<std::string>;

namespace {

// Plays keysyms, pointer moves, buttons and wheel steps into a WinInput and compares what the
// simulated machine logged with expected strings. In the fixture tests, start() builds a new
// machine and then a new WinInput on it, the test plays its input, and take() returns the calls
// logged since the previous take(). describeKey and describeMouse turn log entries into the text
// that the expectations spell out. Tests that loop over cases call start() for each one, so held
// keys, latched modifiers and once-only messages don't carry over. The last test leaves the
// fixture aside, because the failure count it checks belongs to the whole process.
constexpr uint32_t kShiftL = 0xFFE1, kShiftR = 0xFFE2, kControlL = 0xFFE3, kAltR = 0xFFEA, kCapsLock = 0xFFE5,
                   kLeft = 0xFF51, kDelete = 0xFFFF, kF1 = 0xFFBE;

std::string hex(unsigned value, int digits)
{
    char text[16];
    // The width is a minimum: 5 with two digits gives "05", while a larger value is printed in
    // full rather than cut.
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// Gives "A2 down" for a virtual key and "U+0063 down" for a character. A Unicode event carries its
// UTF-16 unit in the scan field, so that field is printed instead of the virtual key, and a
// character beyond U+FFFF shows up as two events.
std::string describeKey(const Json &event)
{
    const unsigned flags = unsigned(winshim::intOf(event["flags"]));
    const std::string state = flags & KEYEVENTF_KEYUP ? " up" : " down";
    if (flags & KEYEVENTF_UNICODE)
        return "U+" + hex(unsigned(winshim::intOf(event["scan"])), 4) + state;
    return hex(unsigned(winshim::intOf(event["vk"])), 2) + state + (flags & KEYEVENTF_EXTENDEDKEY ? " ext" : "");
}

// Gives the wheel amount, or the button action or "move" followed by the absolute position. The
// position is added only when the event has the move flag, which is why a bare release reads just
// "left up".
std::string describeMouse(const Json &event)
{
    const unsigned flags = unsigned(winshim::intOf(event["flags"]));
    const std::string data = std::to_string(winshim::intOf(event["data"]));
    if (flags & MOUSEEVENTF_WHEEL)
        return "wheel " + data;
    if (flags & MOUSEEVENTF_HWHEEL)
        return "hwheel " + data;
    static const std::pair<DWORD, const char *> buttons[] = {
        {MOUSEEVENTF_LEFTDOWN, "left down"},     {MOUSEEVENTF_LEFTUP, "left up"},
        {MOUSEEVENTF_RIGHTDOWN, "right down"},   {MOUSEEVENTF_RIGHTUP, "right up"},
        {MOUSEEVENTF_MIDDLEDOWN, "middle down"}, {MOUSEEVENTF_MIDDLEUP, "middle up"},
    };
    std::string text = "move";
    for (const auto &button : buttons)
        if (flags & button.first)
            text = button.second;
    if (flags & MOUSEEVENTF_MOVE) {
        // 0x7E covers the six button bits in the table above. Move, virtual-desktop and absolute
        // must be set together, and besides them only button bits may appear; any other mix is
        // spelled out in the text, so a lost virtual-desktop flag fails the comparison even when
        // the coordinates match.
        if (flags != (MOUSEEVENTF_MOVE | MOUSEEVENTF_VIRTUALDESK | MOUSEEVENTF_ABSOLUTE | (flags & 0x7E)))
            text += " (flags " + hex(flags, 4) + ")";
        text += " " + std::to_string(winshim::intOf(event["dx"])) + "," + std::to_string(winshim::intOf(event["dy"]));
    }
    return text;
}

// Two monitors side by side, the primary on the left: a virtual desktop of 3840 x 1080.
Json twoMonitors(const char *layout = "en-US")
{
    Json left = ScopedMachine::monitor("\\\\.\\DISPLAY1", 0, 0, 1920, 1080);
    left["primary"] = true;
    return Json{{"monitors", Json::array({left, ScopedMachine::monitor("\\\\.\\DISPLAY2", 1920, 0, 1920, 1080)})},
                {"keyboard", {{"layout", layout}}}};
}

class WinInputTest : public testing::Test {
protected:
    // The configuration is shared by the whole process and some tests switch stickyKeys, so it is
    // copied here and put back in TearDown, which also runs after a failed assertion.
    void SetUp() override { saved = serverConfig(); }
    void TearDown() override { serverConfig() = saved; }

    // The calls injected since the last look.
    Calls take()
    {
        const Json log = winshim::member(machine->observed(), "input");
        Calls calls;
        // No logged call is expected to have the number -1, so the first new event opens an entry
        // of its own; calls.back() is thus not reached while the list is empty.
        int64_t call = -1;
        for (size_t i = seen; i < log.size(); ++i) {
            const Json &event = log[i];
            const std::string text = event["type"] == "key" ? describeKey(event) : describeMouse(event);
            // Events of one SendInput call share its number and are joined. This is how the tests
            // tell a surrogate pair sent in one call from two separate calls.
            if (winshim::intOf(event["call"]) == call)
                calls.back() += " + " + text;
            else
                calls.push_back(text);
            call = winshim::intOf(event["call"]);
        }
        seen = log.size();
        return calls;
    }
    void start(const char *layout = "en-US")
    {
        // The order matters. The old input goes first, so the releases its destructor injects land
        // in the old machine's log and not in the next case's.
        input.reset();
        machine.reset(); // it puts back the machine variable it found
        // The old machine has to be gone by now: assigning over it would build the new one first,
        // and the old destructor would then put back the variable the new one had just set.
        machine = std::make_unique<ScopedMachine>(twoMonitors(layout).dump());
        seen = 0;
        input = std::make_unique<WinInput>();
    }
    // Press and release of one keysym, with nothing else in between.
    void tap(uint32_t keysym)
    {
        input->key(keysym, true);
        input->key(keysym, false);
    }

    ServerConfig saved;
    std::unique_ptr<ScopedMachine> machine;
    // Declared after machine and so destroyed before it: whatever is still held at the end of a
    // test is released while the simulated machine exists.
    std::unique_ptr<WinInput> input;
    // Index of the first log entry take() has not returned yet; start() sets it to 0 because a new
    // machine has a new log.
    size_t seen = 0;
};

} // namespace

// Covers the choice between virtual key and Unicode, and the life of a modifier. A plain character
// goes out as Unicode, but with Ctrl held it goes out as its virtual key, so that programs see a
// shortcut. With sticky keys, a modifier tapped alone stays down until the next key press or a
// second tap.
TEST_F(WinInputTest, KeysModifiersAndCharacters)
{
    struct Step {
        uint32_t keysym;
        bool down;
    };
    const auto dn = [](uint32_t keysym) { return Step{keysym, true}; };
    const auto up = [](uint32_t keysym) { return Step{keysym, false}; };
    struct Case {
        const char *what;
        bool sticky;
        const char *layout;
        std::vector<Step> steps;
        Calls expected;
    };
    // Some expectations need working out. 0x101F600 is U+1F600: less 0x10000 it leaves 0xF600,
    // whose upper bits give D83D and lower ten bits DE00. With 'a' first pressed under Ctrl as 41
    // and pressed again without it, 41 must go up before U+0061 goes down, or the first key would
    // stay held. On the German layout @ needs AltGr, so it is sent as Unicode even while Ctrl or
    // Shift is down, whereas the US layout has it on Shift+2, hence key 32.
    const Case cases[] = {
        {"Caps_Lock press and release", false, "en-US", {dn(kCapsLock), up(kCapsLock)}, {"14 down + 14 up"}},
        {"a modifier pair is one modifier", false, "en-US", {dn(kShiftL), dn(kShiftR), up(kShiftR), up(kShiftL)},
         {"A0 down", "A0 up"}},
        {"either key of the pair releases it", false, "en-US", {dn(kShiftR), dn(kShiftL), up(kShiftL), up(kShiftR)},
         {"A1 down", "A1 up"}},
        {"extended table keys", false, "en-US", {dn(kAltR), up(kAltR), dn(kLeft), up(kDelete)},
         {"A5 down ext", "A5 up ext", "25 down ext", "2E up ext"}},
        {"sticky Control_L, then c", true, "en-US", {dn(kControlL), up(kControlL), dn('c'), up('c')},
         {"A2 down", "43 down", "A2 up", "43 up"}},
        {"sticky double tap", true, "en-US", {dn(kControlL), up(kControlL), dn(kControlL), up(kControlL)},
         {"A2 down", "A2 up"}},
        {"sticky modifier used as a chord goes up with its key", true, "en-US",
         {dn(kControlL), dn('c'), up('c'), up(kControlL)}, {"A2 down", "43 down", "43 up", "A2 up"}},
        {"a latched modifier goes up after a table key", true, "en-US", {dn(kShiftL), up(kShiftL), dn(kLeft)},
         {"A0 down", "25 down ext", "A0 up"}},
        {"without sticky keys a released modifier goes up", false, "en-US", {dn(kControlL), up(kControlL), dn('c')},
         {"A2 down", "A2 up", "U+0063 down"}},
        {"0xE9 as Unicode", false, "en-US", {dn(0xE9), up(0xE9)}, {"U+00E9 down", "U+00E9 up"}},
        {"Ctrl held and a", false, "en-US", {dn(kControlL), dn('a'), up('a'), up(kControlL)},
         {"A2 down", "41 down", "41 up", "A2 up"}},
        {"Ctrl held: digits, capitals and space as themselves", false, "en-US",
         {dn(kControlL), dn('7'), dn('Q'), dn(' ')}, {"A2 down", "37 down", "51 down", "20 down"}},
        {"0x100263A", false, "en-US", {dn(0x100263A)}, {"U+263A down"}},
        {"0x101F600 as a surrogate pair in one call", false, "en-US", {dn(0x101F600), up(0x101F600)},
         {"U+D83D down + U+DE00 down", "U+D83D up + U+DE00 up"}},
        {"a listed Latin-2 keysym", false, "en-US", {dn(0x1B3)}, {"U+0142 down"}},
        {"a keysym without key or character", false, "en-US", {dn(0xFE03), up(0xFE03)}, {}},
        {"a second press with another virtual key", false, "en-US",
         {dn(kControlL), dn('a'), up(kControlL), dn('a'), up('a')},
         {"A2 down", "41 down", "A2 up", "41 up", "U+0061 down", "U+0061 up"}},
        {"Shift and @ on the US layout", false, "en-US", {dn(kShiftL), dn('@')}, {"A0 down", "32 down"}},
        {"Shift and AltGr characters on the German layout", false, "de-DE",
         {dn(kShiftL), dn('@'), dn(0x10020AC), dn('Y')}, {"A0 down", "U+0040 down", "U+20AC down", "59 down"}},
        {"Ctrl and @ on the German layout", false, "de-DE", {dn(kControlL), dn('@')}, {"A2 down", "U+0040 down"}},
    };
    for (const Case &c : cases) {
        serverConfig().stickyKeys = c.sticky;
        // Several cases end with keys still down, so each needs its own WinInput and log.
        start(c.layout);
        for (const Step &step : c.steps)
            input->key(step.keysym, step.down);
        EXPECT_EQ(take(), c.expected) << c.what;
    }
}

// Keysyms of the scripts beyond Latin-1, as X-based viewers send them, are typed as their characters;
// one without a character is dropped with a single line for the whole session.
TEST_F(WinInputTest, LegacyKeysymsTypeTheirCharacters)
{
    struct Case {
        const char *what;
        uint32_t keysym;
        const char *character;
    };
    // Mostly the character number can't be read off the keysym: 0x6C1 has to become U+0430. The
    // Euro sign is the exception, where both are 20AC.
    const Case cases[] = {
        {"EuroSign", 0x20AC, "U+20AC"},      {"Cyrillic_a", 0x6C1, "U+0430"},
        {"Greek_alpha", 0x7E1, "U+03B1"},    {"odoubleacute", 0x1F5, "U+0151"},
        {"dead_acute, as its accent", 0xFE51, "U+00B4"}, {"Hebrew alef", 0xCE0, "U+05D0"},
        {"Thai ko kai", 0xDA1, "U+0E01"},    {"Arabic comma", 0x5AC, "U+060C"},
    };
    for (const Case &c : cases) {
        start();
        testing::internal::CaptureStderr();
        tap(c.keysym);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.what;
        EXPECT_EQ(take(), (Calls{std::string(c.character) + " down", std::string(c.character) + " up"})) << c.what;
    }
}

// The Unicode keysyms span numbers that are no character: those are refused like any keysym without
// one, with the edges of each gap still typed.
TEST_F(WinInputTest, UnicodeKeysymsThatAreNoCharacterAreNotTyped)
{
    const auto typed = [](const std::string &c) { return Calls{c + " down", c + " up"}; };
    const Calls refused;
    struct Case {
        uint32_t keysym;
        Calls expected;
    };
    // The character is the keysym less 0x1000000. The gaps are the control characters 00-1F and
    // 7F-9F, the surrogates D800-DFFF, the noncharacters FDD0-FDEF and those ending in FFFE or
    // FFFF, and anything above 10FFFF. 0x110FFFD is the highest one typed, as the pair DBFF DFFD.
    const Case cases[] = {
        {0x1000000, refused},          {0x100001F, refused},          {0x1000020, typed("U+0020")},
        {0x100007E, typed("U+007E")},  {0x100007F, refused},          {0x100009F, refused},
        {0x10000A0, typed("U+00A0")},  {0x100D7FF, typed("U+D7FF")},  {0x100D800, refused},
        {0x100DBFF, refused},          {0x100DC00, refused},          {0x100DFFF, refused},
        {0x100E000, typed("U+E000")},  {0x100FDCF, typed("U+FDCF")},  {0x100FDD0, refused},
        {0x100FDEF, refused},          {0x100FFFD, typed("U+FFFD")},  {0x100FFFE, refused},
        {0x100FFFF, refused},          {0x101FFFE, refused},          {0x110FFFD, {"U+DBFF down + U+DFFD down", "U+DBFF up + U+DFFD up"}},
        {0x110FFFF, refused},          {0x1110000, refused},          {0x1FFFFFF, refused},
    };
    for (const Case &c : cases) {
        start();
        testing::internal::CaptureStderr();
        tap(c.keysym);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(take(), c.expected) << std::hex << c.keysym;
        // Exactly one of the two must happen: a typed keysym prints nothing, a refused one prints
        // its complaint. The complaint comes once per WinInput, so this relies on start() having
        // made a new one.
        EXPECT_EQ(said.empty(), !c.expected.empty()) << std::hex << c.keysym << ": " << said;
    }
}

TEST_F(WinInputTest, AKeysymWithoutACharacterIsReportedOncePerSession)
{
    const std::string line =
        "keysym 0xfe03 has no key and no character here: not typed (further ones are dropped silently)\n";
    for (int session = 0; session < 2; ++session) {
        start();
        testing::internal::CaptureStderr();
        tap(0xFE03);
        tap(0xFE03);
        // A different keysym is dropped silently too: the limit is one line per session, not one
        // per keysym. The second round prints the line again because start() begins a new session.
        tap(0xFFED);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), line) << "session " << session;
        EXPECT_EQ(take(), Calls{});
    }
}

// The latched Shift outlasts a move, a click and a wheel step, and goes up only after the press of
// x, which it therefore still applies to.
TEST_F(WinInputTest, ALatchedModifierStaysDownThroughThePointer)
{
    serverConfig().stickyKeys = true;
    start();
    input->key(kShiftL, true);
    input->key(kShiftL, false);
    input->mouseMove(0, 0);
    input->mouseButton(0, true, 0, 0, 1);
    input->wheel(3, true, false);
    input->key('x', true);
    EXPECT_EQ(take(), (Calls{"A0 down", "move 0,0", "left down 0,0", "wheel 120", "58 down", "A0 up"}));
}

TEST_F(WinInputTest, PositionsMapThroughTheCaptureRectangleOntoTheVirtualDesktop)
{
    struct Case {
        const char *what;
        double scale;
        int left, top, right, bottom;
        int x, y;
        Calls expected;
    };
    // A position is divided by the scale, limited to the rectangle, shifted by its origin and then
    // spread over 0 to 65535, where 65535 is the last pixel. With scale 2, x = 200 becomes 100,
    // then 2020 on the desktop, and 2020 * 65535 / 3839 rounds to 34483; y = 100 becomes 50, and
    // 50 * 65535 / 1079 rounds to 3037.
    const Case cases[] = {
        {"the right monitor's origin", 1.0, 1920, 0, 3840, 1080, 0, 0, {"move 32776,0"}},
        {"its last pixel", 1.0, 1920, 0, 3840, 1080, 1919, 1079, {"move 65535,65535"}},
        {"limited to the captured output", 1.0, 1920, 0, 3840, 1080, 5000, -10, {"move 65535,0"}},
        {"divided by the scale", 2.0, 1920, 0, 3840, 1080, 200, 100, {"move 34483,3037"}},
        {"the primary monitor", 1.0, 0, 0, 1920, 1080, 960, 540, {"move 16388,32798"}},
        {"an empty rectangle drops it", 1.0, 0, 0, 0, 1080, 10, 10, {}},
        {"a scale of 0 drops it", 0.0, 0, 0, 1920, 1080, 10, 10, {}},
    };
    for (const Case &c : cases) {
        start();
        input->ChangeSimScale(c.scale);
        input->setCaptureRect(c.left, c.top, c.right, c.bottom);
        input->mouseMove(c.x, c.y);
        EXPECT_EQ(take(), c.expected) << c.what;
    }
    start();
    input->setCaptureRect(1920, 0, 3840, 1080);
    input->mouseMove(960, 540);
    // The same mapping checked from the other end: after scaling and back, the cursor must sit on
    // the exact pixel, 1920 + 960 = 2880.
    POINT p{};
    ASSERT_TRUE(GetCursorPos(&p));
    EXPECT_EQ(p.x, 2880);
    EXPECT_EQ(p.y, 540);
}

TEST_F(WinInputTest, TheVirtualScreenIsReadAgainAfterARectangleChangeOrAQuarterSecond)
{
    start();
    input->mouseMove(1919, 0);
    machine->edit([](Json &m) { m["monitors"][1]["width"] = 3840; }); // the desktop grows to 5760
    // Longer than the quarter second for which the desktop size is kept. The same pixel then moves
    // from 1919 * 65535 / 3839 = 32759 to 1919 * 65535 / 5759 = 21837.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    input->mouseMove(1919, 0);
    machine->edit([](Json &m) { m["monitors"][1]["width"] = 1920; });
    // No pause here: setting the rectangle alone must cause the new read, otherwise the last move
    // would still come out as 21837.
    input->setCaptureRect(0, 0, 1920, 1080);
    input->mouseMove(1919, 0);
    EXPECT_EQ(take(), (Calls{"move 32759,0", "move 21837,0", "move 32759,0"}));
}

TEST_F(WinInputTest, ButtonsAndWheel)
{
    struct Case {
        const char *what;
        std::function<void(WinInput &)> play;
        Calls expected;
    };
    // Button 0 is left and 2 is right; 7, which is neither, comes out as middle. Wheel amounts are
    // in lines or in fine units: 3 lines make 120, a fine unit makes 4. Shift turns only the fine
    // vertical scroll sideways, with its sign reversed, and leaves the line scroll vertical.
    const Case cases[] = {
        {"left, right and middle",
         [](WinInput &in) {
             for (bool down : {true, false})
                 for (int button : {0, 2, 7})
                     in.mouseButton(button, down, 0, 0, 1);
         },
         {"left down 0,0", "right down 0,0", "middle down 0,0", "left up 0,0", "right up 0,0", "middle up 0,0"}},
        {"a zero amount", [](WinInput &in) { in.wheel(0, true, false); }, {"wheel 0"}},
        {"lines", [](WinInput &in) { in.wheel(3, true, false); in.wheel(-3, false, false); },
         {"wheel 120", "hwheel -120"}},
        {"fine", [](WinInput &in) { in.wheel(30, true, true); in.wheel(1, false, true); }, {"wheel 120", "hwheel 4"}},
        {"Shift turns a fine vertical scroll horizontal",
         [](WinInput &in) {
             in.key(kShiftL, true);
             in.wheel(30, true, true);
             in.wheel(3, true, false);
         },
         {"A0 down", "hwheel -120", "wheel 120"}},
    };
    for (const Case &c : cases) {
        start();
        c.play(*input);
        EXPECT_EQ(take(), c.expected) << c.what;
    }
}

// Ordinary keys go up before the modifiers, so that no key is left down without the modifier it
// was pressed with. The buttons follow in one call and without a position, so the pointer stays
// put.
TEST_F(WinInputTest, DestructionReleasesEverythingHeld)
{
    start();
    input->key(0x6C1, true);
    input->key(kControlL, true);
    input->key(kShiftR, true);
    input->key('a', true);
    input->mouseButton(2, true, 0, 0, 1);
    input->mouseButton(0, true, 0, 0, 1);
    input->key(kCapsLock, true);
    EXPECT_EQ(take(), (Calls{"U+0430 down", "A2 down", "A1 down", "41 down", "right down 0,0", "left down 0,0",
                             "14 down + 14 up"}));
    input.reset();
    EXPECT_EQ(take(), (Calls{"41 up", "U+0430 up", "A1 up", "A2 up", "left up + right up"}));
    // Caps_Lock was sent as a full tap on its press, so there is nothing to release, and the lock
    // itself stays on.
    EXPECT_EQ(GetKeyState(VK_CAPITAL) & 1, 1);
}

TEST_F(WinInputTest, ScanCodesFollowTheKeyboardLayout)
{
    start();
    const auto scanOfLast = [this] {
        const Json log = winshim::member(machine->observed(), "input");
        return winshim::intOf(log.back()["scan"]);
    };
    // With Control held, z is sent as a virtual key with a real scan code; as Unicode its scan
    // field would hold the character instead.
    input->key(kControlL, true);
    input->key('z', true);
    EXPECT_EQ(scanOfLast(), 0x2C);
    machine->edit([](Json &m) { m["keyboard"]["layout"] = "de-DE"; });
    input->key('z', false);
    // The German layout has Y and Z swapped, so the release carries the code of the other
    // position. The code is looked up for each event, not remembered from the press.
    EXPECT_EQ(scanOfLast(), 0x15);
}

TEST_F(WinInputTest, ANewScaleIsReportedOnce)
{
    start();
    testing::internal::CaptureStdout();
    input->ChangeSimScale(1.5);
    input->ChangeSimScale(1.5);
    input->ChangeSimScale(1.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ChangeSimScale: 150%\nChangeSimScale: 100%\n");
}

namespace {

// Six keys pressed and released against a refusing SendInput: twelve failed calls in a process
// that has failed none before. 0 when exactly the 1st and 10th failures were reported.
int refusedKeysReport()
{
    ScopedMachine machine;
    machine.setFault("SendInput", {{"lastError", ERROR_ACCESS_DENIED}});
    testing::internal::CaptureStderr();
    {
        WinInput input;
        // The keysyms of F1 to F6 follow one another, so counting up from kF1 reaches six
        // different keys.
        for (uint32_t key = kF1; key < kF1 + 6; ++key) {
            input.key(key, true);
            input.key(key, false);
        }
    }
    const std::string tail = " (failure #%d; a higher-integrity foreground window blocks injection unless the "
                             "server runs elevated)\n";
    const std::string expected = "SendInput(key) injected 0 of 1 events, error 0x5" + tail;
    char first[256], tenth[256];
    // The expected text doubles as the format: its only placeholder is the failure number, filled
    // with 1 and then with 10.
    std::snprintf(first, sizeof first, expected.c_str(), 1);
    std::snprintf(tenth, sizeof tenth, expected.c_str(), 10);
    const std::string printed = testing::internal::GetCapturedStderr();
    if (printed == std::string(first) + tenth)
        return 0;
    // Printed after the capture has ended, so the mismatch reaches the real standard error.
    std::fprintf(stderr, "printed:\n%s", printed.c_str());
    return 1;
}

} // namespace

TEST(WinInputProcess, RefusedInjectionIsReportedAtTheFirstAndTenthFailure)
{
    SKIP_UNDER_EMULATION("the case runs in a fresh copy of the test program");
    // The "threadsafe" style starts the test program anew for this case, so the failure count
    // begins at zero whichever tests ran before. The result of refusedKeysReport comes back as the
    // exit code.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(refusedKeysReport()), testing::ExitedWithCode(0), "");
}
