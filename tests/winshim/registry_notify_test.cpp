// Registry change notifications and what an event loop watches in place of an event: a key armed
// with RegNotifyChangeKeyValue sets its event when its values change, whether this process writes
// them or a test edits the machine file; the event's descriptor is readable exactly while it is set.
// The system colours the stand-in gives are here too.
#include "tests/support/Ceiling.h"
#include "winshim/support/ScopedMachine.h"

#include "winapi.h"
#include "winshim/objects/EventDescriptor.h"

#include <gtest/gtest.h>

#include <poll.h>

using winshim::Json;

namespace {

const char16_t themeKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
// The same key as themeKey, spelled as the machine file lists it: the root is written HKCU and is
// part of the name. The two must go on naming one key, or the edits made through setValue would
// miss the key the tests arm.
const char themePath[] = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
const char otherPath[] = "HKCU\\Software\\Other";
constexpr DWORD lastSet = REG_NOTIFY_CHANGE_LAST_SET;

// The middle piece is an ordinary literal, so its four backslashes become two in the JSON text;
// the raw pieces already hold two. Once parsed, each pair is a single backslash and the first key
// equals themePath. The value starts at 0, which a later test relies on when it writes 0 again.
const std::string themeMachine = std::string(R"({"registry": {")")
    + "HKCU\\\\Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Themes\\\\Personalize"
    + R"(": {"SystemUsesLightTheme": 0}, "HKCU\\Software\\Other": {"x": 1}}})";

// Polls with a timeout of zero, so it reports the state of this moment and never waits. The check
// of revents is needed because poll also counts a descriptor that has merely an error to report.
bool readable(int descriptor)
{
    pollfd watched{descriptor, POLLIN, 0};
    return poll(&watched, 1, 0) == 1 && (watched.revents & POLLIN);
}

// Uses EXPECT because the ASSERT macros return without a value and so don't compile in a function
// that returns a key.
HKEY openTheme(REGSAM access)
{
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, themeKey, 0, access, &key), LSTATUS(ERROR_SUCCESS));
    return key;
}

// Changes the machine file directly, past the registry calls, so the notification has to come from
// noticing the edit and not from a write call.
void setValue(ScopedMachine &machine, const char *key, const char *name, const Json &value)
{
    machine.edit([&](Json &m) { m["registry"][key][name] = value; });
}

struct Armed {
    HKEY key;
    HANDLE event;
    ~Armed()
    {
        RegCloseKey(key);
        CloseHandle(event);
    }
};

// The event is manual-reset and starts unset, so a notification stays visible to several checks
// until ResetEvent. FALSE leaves subkeys out of the watch, and the last TRUE makes the call return
// at once instead of blocking until a change.
Armed arm(DWORD filter = lastSet)
{
    Armed armed{openTheme(KEY_NOTIFY), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    EXPECT_EQ(RegNotifyChangeKeyValue(armed.key, FALSE, filter, armed.event, TRUE), LSTATUS(ERROR_SUCCESS));
    return armed;
}

TEST(EventDescriptor, IsReadableExactlyWhileTheEventIsSet)
{
    HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const int descriptor = winshim::eventDescriptor(manual);
    ASSERT_GE(descriptor, 0);
    EXPECT_FALSE(readable(descriptor));
    SetEvent(manual);
    // If sets were counted, the single ResetEvent below would leave the descriptor readable.
    SetEvent(manual);
    EXPECT_TRUE(readable(descriptor));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(readable(descriptor)) << "a wait leaves a manual-reset event set";
    ResetEvent(manual);
    EXPECT_FALSE(readable(descriptor)) << "one reset clears two sets";
    CloseHandle(manual);

    // Auto-reset and created already set: the first successful wait clears it, and the descriptor
    // must follow without a ResetEvent.
    HANDLE automatic = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    EXPECT_TRUE(readable(winshim::eventDescriptor(automatic)));
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_FALSE(readable(winshim::eventDescriptor(automatic))) << "the wait took the signal";
    CloseHandle(automatic);
}

TEST(EventDescriptor, OnlyUnnamedEventsHaveOne)
{
    ScopedMachine machine;
    HANDLE named = CreateEventW(nullptr, TRUE, FALSE, u"Local\\VymoraDescriptorTest");
    ASSERT_NE(named, nullptr);
    // Both refusals in this test give -1, which no open descriptor can be, so a caller can tell
    // them by the sign.
    EXPECT_EQ(winshim::eventDescriptor(named), -1);
    CloseHandle(named);
    EXPECT_EQ(winshim::eventDescriptor(nullptr), -1);
}

TEST(RegistryNotify, AnEditOfTheMachineFileSetsTheEventOnce)
{
    ScopedMachine machine(themeMachine);
    Armed armed = arm(lastSet | REG_NOTIFY_THREAD_AGNOSTIC);
    setValue(machine, otherPath, "x", 2);
    // Proving that nothing arrives costs the full 300 ms each time. The waits that expect a signal
    // use the ceiling instead, as they return as soon as the event is set.
    EXPECT_EQ(WaitForSingleObject(armed.event, 300), WAIT_TIMEOUT) << "another key changed";
    setValue(machine, themePath, "SystemUsesLightTheme", 0);
    EXPECT_EQ(WaitForSingleObject(armed.event, 300), WAIT_TIMEOUT) << "the same value written again";
    setValue(machine, themePath, "SystemUsesLightTheme", 1);
    EXPECT_EQ(WaitForSingleObject(armed.event, kWaitCeilingMs), WAIT_OBJECT_0);
    // Without this reset the manual-reset event would still be set from the first notification,
    // and the next wait could not show that the second change went unreported.
    ResetEvent(armed.event);
    setValue(machine, themePath, "SystemUsesLightTheme", 0);
    EXPECT_EQ(WaitForSingleObject(armed.event, 300), WAIT_TIMEOUT) << "a notification fires once";
    // Arming again has to come before the erase, since the earlier registration was used up by the
    // change from 0 to 1.
    ASSERT_EQ(RegNotifyChangeKeyValue(armed.key, FALSE, lastSet, armed.event, TRUE), LSTATUS(ERROR_SUCCESS));
    machine.edit([](Json &m) { m["registry"][themePath].erase("SystemUsesLightTheme"); });
    EXPECT_EQ(WaitForSingleObject(armed.event, kWaitCeilingMs), WAIT_OBJECT_0) << "a deleted value is a change";
}

TEST(RegistryNotify, AWriteOfThisProcessSetsTheEvent)
{
    ScopedMachine machine(themeMachine);
    Armed armed = arm();
    // A second handle to the same key does the writing, because the armed one was opened with
    // KEY_NOTIFY alone. The value written is not in themeMachine, so this also shows that adding a
    // value counts as a change.
    HKEY writer = openTheme(KEY_SET_VALUE);
    const DWORD light = 1;
    ASSERT_EQ(RegSetValueExW(writer, u"AppsUseLightTheme", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&light),
                             sizeof light),
              LSTATUS(ERROR_SUCCESS));
    EXPECT_EQ(WaitForSingleObject(armed.event, kWaitCeilingMs), WAIT_OBJECT_0);
    EXPECT_TRUE(readable(winshim::eventDescriptor(armed.event)));
    RegCloseKey(writer);
}

TEST(RegistryNotify, AClosedKeyNotifiesNoMore)
{
    ScopedMachine machine(themeMachine);
    HKEY key = openTheme(KEY_NOTIFY);
    // Plain handles instead of Armed, whose destructor would close the key a second time.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(RegNotifyChangeKeyValue(key, FALSE, lastSet, event, TRUE), LSTATUS(ERROR_SUCCESS));
    RegCloseKey(key);
    setValue(machine, themePath, "SystemUsesLightTheme", 1);
    // The event is manual-reset, so a set caused by the close itself or by the edit would still
    // show here.
    EXPECT_EQ(WaitForSingleObject(event, 300), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST(RegistryNotify, RefusedCalls)
{
    ScopedMachine machine(themeMachine);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HKEY reader = openTheme(KEY_QUERY_VALUE);
    EXPECT_EQ(RegNotifyChangeKeyValue(reader, FALSE, lastSet, event, TRUE), LSTATUS(ERROR_ACCESS_DENIED));
    RegCloseKey(reader);
    // KEY_READ includes KEY_NOTIFY, so the refusals that follow come from the arguments and not
    // from the access rights.
    HKEY key = openTheme(KEY_READ);
    EXPECT_EQ(RegNotifyChangeKeyValue(key, FALSE, lastSet, event, FALSE), LSTATUS(ERROR_INVALID_PARAMETER))
        << "only the asynchronous form";
    EXPECT_EQ(RegNotifyChangeKeyValue(key, FALSE, lastSet, nullptr, TRUE), LSTATUS(ERROR_INVALID_PARAMETER));

    // The flag alone is refused, as by Windows before 8; the plain call still arms.
    machine.setFault("REG_NOTIFY_THREAD_AGNOSTIC", Json::object());
    EXPECT_EQ(RegNotifyChangeKeyValue(key, FALSE, lastSet | REG_NOTIFY_THREAD_AGNOSTIC, event, TRUE),
              LSTATUS(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(RegNotifyChangeKeyValue(key, FALSE, lastSet, event, TRUE), LSTATUS(ERROR_SUCCESS));
    // Unlike the flag's entry, this one is named after the call and hits the plain form too; its
    // result comes back unchanged as the status.
    machine.setFault("RegNotifyChangeKeyValue", {{"result", 1450}});
    EXPECT_EQ(RegNotifyChangeKeyValue(key, FALSE, lastSet, event, TRUE), LSTATUS(1450));
    RegCloseKey(key);
    CloseHandle(event);
}

TEST(SysColors, ComeFromTheMachineOrTheDefaultTheme)
{
    {
        // The inner block ends this machine before the next one is set up, so the two are never in
        // force together.
        ScopedMachine plain;
        EXPECT_EQ(GetSysColor(COLOR_WINDOW), RGB(255, 255, 255));
        EXPECT_EQ(GetSysColor(COLOR_HIGHLIGHT), RGB(0, 120, 215));
        EXPECT_EQ(GetSysColor(99), 0u);
    }
    ScopedMachine contrasted(R"({"highContrast": true, "sysColors": {"window": "#102030"}})");
    // The text gives red, green, blue, while a COLORREF keeps red in its lowest byte: "#102030"
    // becomes 0x00302010. The GetRValue check would catch a swapped order.
    EXPECT_EQ(GetSysColor(COLOR_WINDOW), RGB(0x10, 0x20, 0x30));
    EXPECT_EQ(GetRValue(GetSysColor(COLOR_WINDOW)), 0x10);
    EXPECT_EQ(GetSysColor(COLOR_WINDOWTEXT), RGB(0, 0, 0)) << "a colour the machine does not name";
}

} // namespace
