// What the tray's frame and backdrop ask of the stand-in: styles and properties of any window handle,
// the compositor's attributes, the desktop's visual settings, and a device per driver type.
#include "winapi.h"
#include "winshim/base/ShimControl.h"
#include "winshim/support/ScopedMachine.h"

#include <gtest/gtest.h>

using winshim::Json;

namespace {

// A handle the stand-in never made, as a toolkit's native window is.
HWND foreign(uintptr_t id)
{
    return reinterpret_cast<HWND>(id);
}

Json callsOf(ScopedMachine &machine, const std::string &api)
{
    // Starting from an array rather than a null value lets callers ask for size or emptiness when
    // no call matched.
    Json out = Json::array();
    // The observation is kept in a local so that it outlives the loop over its elements.
    const Json observed = machine.observed();
    for (const Json &call : winshim::elements(winshim::member(observed, "windowCalls")))
        if (winshim::textOf(winshim::member(call, "api")) == api)
            out.push_back(call);
    return out;
}

HRESULT setAttribute(HWND window, DWORD attribute, DWORD value)
{
    // The attribute is passed by address together with its size, here the four bytes of a DWORD.
    return DwmSetWindowAttribute(window, attribute, &value, sizeof value);
}

} // namespace

TEST(WindowAttributes, AnyHandleKeepsItsStyleAndPropertiesAndTheCallsAreObserved)
{
    ScopedMachine machine;
    const HWND window = foreign(0x2a00007);
    // A handle that was never given a style answers 0x96000000. The first set returns that as the
    // previous value, and the last check shows another handle still has it.
    EXPECT_EQ(GetWindowLongPtrW(window, GWL_STYLE), LONG_PTR(0x96000000));
    EXPECT_EQ(SetWindowLongPtrW(window, GWL_STYLE, 0x16CF0000), LONG_PTR(0x96000000));
    EXPECT_EQ(GetWindowLongPtrW(window, GWL_STYLE), 0x16CF0000);
    EXPECT_EQ(GetWindowLongPtrW(foreign(0x2a0000b), GWL_STYLE), LONG_PTR(0x96000000)) << "one style per window";

    EXPECT_EQ(GetPropW(window, VY_W("VymoraFrame")), nullptr);
    EXPECT_TRUE(SetPropW(window, VY_W("VymoraFrame"), reinterpret_cast<HANDLE>(1)));
    EXPECT_EQ(GetPropW(window, VY_W("vymoraframe")), reinterpret_cast<HANDLE>(1)) << "names ignore case";
    EXPECT_EQ(RemovePropW(window, VY_W("VymoraFrame")), reinterpret_cast<HANDLE>(1));
    // The first removal returned the stored handle and dropped it, so a second one finds nothing.
    EXPECT_EQ(RemovePropW(window, VY_W("VymoraFrame")), nullptr);
    EXPECT_TRUE(SetWindowPos(window, nullptr, 0, 0, 0, 0, 0x237));

    const Json calls = winshim::member(machine.observed(), "windowCalls");
    // Four calls are recorded: the style, the property, its first removal and the position. Reads
    // are not recorded, and neither is the second removal, which found no property.
    ASSERT_EQ(calls.size(), 4u) << calls.dump();
    EXPECT_EQ(calls[0], Json({{"api", "SetWindowLongPtrW"}, {"hwnd", 0x2a00007}, {"index", -16}, {"value", 0x16CF0000}}));
    EXPECT_EQ(calls[1], Json({{"api", "SetPropW"}, {"hwnd", 0x2a00007}, {"name", "VymoraFrame"}, {"value", 1}}));
    EXPECT_EQ(calls[2], Json({{"api", "RemovePropW"}, {"hwnd", 0x2a00007}, {"name", "VymoraFrame"}}));
    EXPECT_EQ(winshim::member(calls[3], "flags"), 0x237);
}

TEST(WindowAttributes, ANullWindowAndTheFaultPlanRefuse)
{
    ScopedMachine machine;
    // SetWindowLongPtrW returns the previous value, so 0 can be a success too. Only the last error
    // tells a refusal apart, which is why it is cleared first.
    SetLastError(0);
    EXPECT_EQ(SetWindowLongPtrW(nullptr, GWL_STYLE, 1), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(SetPropW(nullptr, VY_W("p"), nullptr));
    for (const char *api : {"SetWindowLongPtrW", "SetPropW", "SetWindowPos"})
        machine.setFault(api, {{"lastError", 1450}});
    const HWND window = foreign(0x400001);
    EXPECT_EQ(SetWindowLongPtrW(window, GWL_STYLE, 0x1234), 0);
    EXPECT_EQ(GetLastError(), 1450u);
    EXPECT_EQ(GetWindowLongPtrW(window, GWL_STYLE), LONG_PTR(0x96000000)) << "a refused style is not kept";
    EXPECT_FALSE(SetPropW(window, VY_W("p"), reinterpret_cast<HANDLE>(2)));
    EXPECT_EQ(GetPropW(window, VY_W("p")), nullptr);
    EXPECT_FALSE(SetWindowPos(window, nullptr, 0, 0, 0, 0, 0x237));
    // A call refused by the fault plan leaves no record.
    EXPECT_TRUE(callsOf(machine, "SetWindowPos").empty());
}

TEST(Dwm, AttributesAreKnownFromTheirBuildOnAndRefusable)
{
    ScopedMachine machine;
    const HWND window = foreign(0x500001);
    struct Case {
        DWORD build;
        DWORD attribute;
        HRESULT expected;
    };
    // The backdrop and mica rows come in pairs on both sides of a limit: 22621 knows the backdrop
    // type and 22620 does not, 22000 knows mica and 21999 does not. Attribute 4 is refused even on
    // 22631.
    const Case cases[] = {
        {22621, DWMWA_SYSTEMBACKDROP_TYPE, S_OK},     {22620, DWMWA_SYSTEMBACKDROP_TYPE, E_INVALIDARG},
        {22000, DWMWA_MICA_EFFECT, S_OK},             {21999, DWMWA_MICA_EFFECT, E_INVALIDARG},
        {22000, DWMWA_WINDOW_CORNER_PREFERENCE, S_OK}, {19045, DWMWA_WINDOW_CORNER_PREFERENCE, E_INVALIDARG},
        {19045, DWMWA_USE_IMMERSIVE_DARK_MODE, S_OK}, {9600, DWMWA_TRANSITIONS_FORCEDISABLED, S_OK},
        {22631, 4, E_INVALIDARG},
    };
    for (const Case &c : cases) {
        winshim::setWindowsBuild(c.build);
        EXPECT_EQ(setAttribute(window, c.attribute, 1), c.expected) << c.build << " " << c.attribute;
    }
    // The build of the last case must not stay in force. What follows still needs a build that
    // knows the backdrop type, since value 3 is accepted below.
    winshim::setWindowsBuild(0);
    const DWORD wide = 1;
    // The attribute is known here, so the refusal comes from the size: 8 instead of the four bytes
    // of a DWORD.
    EXPECT_EQ(DwmSetWindowAttribute(window, DWMWA_SYSTEMBACKDROP_TYPE, &wide, 8), E_INVALIDARG);
    EXPECT_EQ(setAttribute(nullptr, DWMWA_SYSTEMBACKDROP_TYPE, 1), E_HANDLE);
    // Five rows of the table expect S_OK. The refused rows, the wrong size and the null window are
    // not recorded.
    EXPECT_EQ(callsOf(machine, "DwmSetWindowAttribute").size(), 5u);

    // This function returns its error directly, so the fault names a result and not a last error.
    machine.setFault("DwmSetWindowAttribute", {{"times", 1}, {"result", E_FAIL}});
    EXPECT_EQ(setAttribute(window, DWMWA_SYSTEMBACKDROP_TYPE, 2), E_FAIL);
    EXPECT_EQ(setAttribute(window, DWMWA_SYSTEMBACKDROP_TYPE, 3), S_OK);
    const MARGINS margins{-1, -1, -1, -1};
    EXPECT_EQ(DwmExtendFrameIntoClientArea(window, &margins), S_OK);
    const Json extended = callsOf(machine, "DwmExtendFrameIntoClientArea");
    ASSERT_EQ(extended.size(), 1u);
    EXPECT_EQ(winshim::member(extended[0], "margins"), Json({-1, -1, -1, -1}));
    // The last recorded value is 3. The call with 2 met the fault and was not recorded.
    EXPECT_EQ(winshim::member(callsOf(machine, "DwmSetWindowAttribute").back(), "value"), 3);
}

TEST(Dwm, CompositionFollowsTheMachineAndTheModuleCanBeMissing)
{
    ScopedMachine machine(R"({"dwmComposition": false})");
    BOOL enabled = TRUE;
    EXPECT_EQ(DwmIsCompositionEnabled(&enabled), S_OK);
    EXPECT_FALSE(enabled);
    // Without the key the machine has composition on, as the call through the looked-up pointer
    // shows.
    machine.edit([](Json &m) { m.erase("dwmComposition"); });
    HMODULE dwm = LoadLibraryW(VY_W("dwmapi.dll"));
    ASSERT_NE(dwm, nullptr);
    // The function is looked up by name, as a program does that must also start where the module
    // is missing.
    auto isEnabled = reinterpret_cast<HRESULT(WINAPI *)(BOOL *)>(GetProcAddress(dwm, "DwmIsCompositionEnabled"));
    ASSERT_NE(isEnabled, nullptr);
    EXPECT_EQ(isEnabled(&enabled), S_OK);
    EXPECT_TRUE(enabled);
    FreeLibrary(dwm);
    // Here the fault is named after the module and not after a function, and makes the load itself
    // fail. The earlier handle has been freed by then.
    machine.setFault("dwmapi.dll", {{"missing", true}});
    EXPECT_EQ(LoadLibraryW(VY_W("dwmapi.dll")), nullptr);
}

TEST(VisualSettings, HighContrastDropShadowAndRemoteSessionComeFromTheMachine)
{
    ScopedMachine machine;
    HIGHCONTRASTW contrast{};
    // The structure's size must be set before the call; the last part of this test shows another
    // size being refused.
    contrast.cbSize = sizeof contrast;
    BOOL shadow = FALSE;
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0));
    EXPECT_EQ(contrast.dwFlags & HCF_HIGHCONTRASTON, 0u);
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETDROPSHADOW, 0, &shadow, 0));
    EXPECT_TRUE(shadow);
    EXPECT_EQ(GetSystemMetrics(SM_REMOTESESSION), 0);

    // The edit reaches the running machine, so the same calls give the new answers without a new
    // machine.
    machine.edit([](Json &m) {
        m["highContrast"] = true;
        m["dropShadow"] = false;
        m["remoteSession"] = true;
    });
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0));
    EXPECT_EQ(contrast.dwFlags & HCF_HIGHCONTRASTON, HCF_HIGHCONTRASTON);
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETDROPSHADOW, 0, &shadow, 0));
    EXPECT_FALSE(shadow);
    EXPECT_EQ(GetSystemMetrics(SM_REMOTESESSION), 1);

    contrast.cbSize = 12;
    EXPECT_FALSE(SystemParametersInfoW(SPI_GETHIGHCONTRAST, 12, &contrast, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    machine.setFault("SystemParametersInfoW", {{"times", 1}, {"lastError", 5}});
    EXPECT_FALSE(SystemParametersInfoW(SPI_GETDROPSHADOW, 0, &shadow, 0));
}

TEST(Registry, QueryValueReadsAnOpenKeyOfAnyType)
{
    // The doubled backslashes are JSON escapes, since the raw string passes them through
    // unchanged.
    ScopedMachine machine(
        R"({"registry": {"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize": {"EnableTransparency": 0, "Name": "x"}}})");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, VY_W("Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"), 0,
                            KEY_READ, &key),
              LSTATUS(ERROR_SUCCESS));
    // Starting at 1 shows that the 0 read back was really written.
    DWORD value = 1;
    DWORD size = sizeof value;
    DWORD type = 0;
    EXPECT_EQ(RegQueryValueExW(key, VY_W("enabletransparency"), nullptr, &type, reinterpret_cast<BYTE *>(&value), &size),
              LSTATUS(ERROR_SUCCESS));
    EXPECT_EQ(std::make_tuple(value, size, type), std::make_tuple(DWORD(0), DWORD(4), REG_DWORD));
    // The text "x" with its terminator is two wide characters, 4 bytes, so 2 bytes of room give
    // ERROR_MORE_DATA and size comes back as 4.
    size = 2;
    EXPECT_EQ(RegQueryValueExW(key, VY_W("Name"), nullptr, &type, reinterpret_cast<BYTE *>(&value), &size),
              LSTATUS(ERROR_MORE_DATA));
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(RegQueryValueExW(key, VY_W("Missing"), nullptr, nullptr, nullptr, &size), LSTATUS(ERROR_FILE_NOT_FOUND));
    // Result 2 is ERROR_FILE_NOT_FOUND. The value exists, so this answer can only come from the
    // fault.
    machine.setFault("RegQueryValueExW", {{"times", 1}, {"result", 2}});
    EXPECT_EQ(RegQueryValueExW(key, VY_W("Name"), nullptr, nullptr, nullptr, &size), LSTATUS(ERROR_FILE_NOT_FOUND));
    RegCloseKey(key);
}

TEST(Direct3D, EachDriverTypeAnswersTheMachinesLevelOrFailure)
{
    // The numbers are decimal because JSON has no hexadecimal: -2147467259 is E_FAIL (0x80004005)
    // and 45056 is 0xB000, feature level 11_0.
    ScopedMachine machine(R"({"d3d11Devices": {"hardware": {"result": -2147467259}, "warp": {"featureLevel": 45056}}})");
    const D3D_FEATURE_LEVEL wanted[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
    ID3D11Device *device = nullptr;
    D3D_FEATURE_LEVEL level{};
    EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, wanted, 2, D3D11_SDK_VERSION, &device,
                                &level, nullptr),
              E_FAIL);
    EXPECT_EQ(device, nullptr);
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, 0, wanted, 2, D3D11_SDK_VERSION, &device,
                                &level, nullptr),
              S_OK);
    EXPECT_EQ(level, D3D_FEATURE_LEVEL_11_0);
    // Each created device is released before the pointer is used for the next one.
    device->Release();
    // The assignment replaces the whole entry, so the warp setting from the start is gone too. The
    // last call relies on that: it gets 11_1, the first level it asks for.
    machine.edit([](Json &m) { m["d3d11Devices"] = {{"hardware", {{"featureLevel", 0xa100}}}}; });
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, wanted, 2, D3D11_SDK_VERSION, &device,
                                &level, nullptr),
              S_OK);
    EXPECT_EQ(level, D3D_FEATURE_LEVEL_10_1) << "the machine's level, whatever was asked";
    device->Release();
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, 0, wanted, 2, D3D11_SDK_VERSION, &device,
                                &level, nullptr),
              S_OK);
    EXPECT_EQ(level, D3D_FEATURE_LEVEL_11_1) << "a driver type the machine does not name comes up as asked";
    device->Release();
}
