#include "winshim/base/ShimControl.h"
#include "winshim/base/WinModule.h"
#include "winshim/base/WinTimer.h"
#include "winshim/base/WinVersion.h"
#include "winshim/machine/Machine.h"
#include "winshim/sysinfo/WinSysInfo.h"
#include "winshim/console/WinDpi.h"
#include "winshim/display/WinDisplay.h"
#include "winshim/dxgi/WinD3D11.h"
#include "winshim/dxgi/WinD3DCompiler.h"
#include "winshim/crash/Crash.h"
#include "winshim/usb/UsbExports.h"
#include "winshim/power/WinPower.h"
#include "winshim/dwm/WinDwm.h"
#include "winshim/cfgmgr/WinCfgNotify.h"
#include "winshim/setupapi/WinNewDev.h"
#include "winshim/wgc/WinGraphicsCapture.h"

#include <atomic>
#include <cstring>

// The simulated system's modules: each export can be switched to "missing", and a module that is not
// loaded at start is found by GetModuleHandleW only after LoadLibrary.
struct HINSTANCE__ {
    const char *name;
    bool loadedAtStart;
    std::atomic<int> loadCount;
};

namespace {

struct Export {
    HMODULE module;
    const char *name;
    FARPROC address;
    std::atomic<bool> missing;
};

// The program's own module, which GetModuleHandleW gives for a null name.
HINSTANCE__ program{"", true, {0}};
HINSTANCE__ ntdll{"ntdll.dll", true, {0}};
HINSTANCE__ kernel32{"kernel32.dll", true, {0}};
HINSTANCE__ winmm{"winmm.dll", false, {0}};
HINSTANCE__ user32{"user32.dll", false, {0}};
HINSTANCE__ shcore{"shcore.dll", false, {0}};
HINSTANCE__ dbghelp{"dbghelp.dll", false, {0}};
HINSTANCE__ dxgi{"dxgi.dll", false, {0}};
HINSTANCE__ d3d11{"d3d11.dll", false, {0}};
HINSTANCE__ d3dcompiler{"d3dcompiler_47.dll", false, {0}};
HINSTANCE__ libusb{"libusb-1.0.dll", false, {0}};
HINSTANCE__ powrprof{"powrprof.dll", false, {0}};
HINSTANCE__ dwmapi{"dwmapi.dll", false, {0}};
HINSTANCE__ cfgmgr32{"cfgmgr32.dll", false, {0}};
HINSTANCE__ newdev{"newdev.dll", false, {0}};
HINSTANCE__ combase{"combase.dll", false, {0}};

HMODULE const modules[] = {&ntdll, &kernel32, &winmm,  &user32,   &shcore, &dbghelp, &dxgi,
                            &d3d11, &d3dcompiler, &libusb, &powrprof, &dwmapi, &cfgmgr32, &newdev, &combase};

template <typename F>
FARPROC asProc(F f)
{
    return reinterpret_cast<FARPROC>(f);
}

Export exports[] = {
    {&ntdll, "RtlGetVersion", asProc(&RtlGetVersion), {false}},
    {&kernel32, "IsWow64Process2", asProc(&IsWow64Process2), {false}},
    {&winmm, "timeBeginPeriod", asProc(&timeBeginPeriod), {false}},
    {&winmm, "timeEndPeriod", asProc(&timeEndPeriod), {false}},
    {&user32, "SetProcessDpiAwarenessContext", asProc(&SetProcessDpiAwarenessContext), {false}},
    {&user32, "SetProcessDPIAware", asProc(&SetProcessDPIAware), {false}},
    {&shcore, "SetProcessDpiAwareness", asProc(&SetProcessDpiAwareness), {false}},
    {&shcore, "GetDpiForMonitor", asProc(&GetDpiForMonitor), {false}},
    {&dbghelp, "MiniDumpWriteDump", asProc(&MiniDumpWriteDump), {false}},
    {&dbghelp, "SymInitialize", asProc(&SymInitialize), {false}},
    {&dbghelp, "SymSetOptions", asProc(&SymSetOptions), {false}},
    {&dbghelp, "SymFromAddr", asProc(&SymFromAddr), {false}},
    {&dbghelp, "StackWalk64", asProc(&StackWalk64), {false}},
    {&dbghelp, "SymFunctionTableAccess64", asProc(&SymFunctionTableAccess64), {false}},
    {&dbghelp, "SymGetModuleBase64", asProc(&SymGetModuleBase64), {false}},
    {&dxgi, "CreateDXGIFactory1", asProc(&CreateDXGIFactory1), {false}},
    {&d3d11, "D3D11CreateDevice", asProc(&D3D11CreateDevice), {false}},
    {&d3d11, "CreateDirect3D11DeviceFromDXGIDevice", asProc(&CreateDirect3D11DeviceFromDXGIDevice), {false}},
    {&d3dcompiler, "D3DCompile", asProc(&D3DCompile), {false}},
    {&powrprof, "PowerGetActiveScheme", asProc(&PowerGetActiveScheme), {false}},
    {&powrprof, "PowerSetActiveScheme", asProc(&PowerSetActiveScheme), {false}},
    {&powrprof, "PowerReadACValueIndex", asProc(&PowerReadACValueIndex), {false}},
    {&powrprof, "PowerReadDCValueIndex", asProc(&PowerReadDCValueIndex), {false}},
    {&powrprof, "PowerWriteACValueIndex", asProc(&PowerWriteACValueIndex), {false}},
    {&powrprof, "PowerWriteDCValueIndex", asProc(&PowerWriteDCValueIndex), {false}},
    {&dwmapi, "DwmIsCompositionEnabled", asProc(&DwmIsCompositionEnabled), {false}},
    {&dwmapi, "DwmSetWindowAttribute", asProc(&DwmSetWindowAttribute), {false}},
    {&dwmapi, "DwmExtendFrameIntoClientArea", asProc(&DwmExtendFrameIntoClientArea), {false}},
    {&cfgmgr32, "CM_Register_Notification", asProc(&CM_Register_Notification), {false}},
    {&cfgmgr32, "CM_Unregister_Notification", asProc(&CM_Unregister_Notification), {false}},
    {&newdev, "DiUninstallDriverW", asProc(&DiUninstallDriverW), {false}},
    {&combase, "RoInitialize", asProc(&RoInitialize), {false}},
    {&combase, "RoUninitialize", asProc(&RoUninitialize), {false}},
    {&combase, "RoGetActivationFactory", asProc(&RoGetActivationFactory), {false}},
    {&combase, "WindowsCreateStringReference", asProc(&WindowsCreateStringReference), {false}},
};

char lowerAscii(char32_t c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c);
}

// "WINMM", "winmm.dll" and "C:\Windows\System32\winmm.dll" all name winmm.dll.
std::string moduleKey(LPCWSTR name)
{
    std::string key;
    for (; *name; ++name) {
        if (*name == u'\\' || *name == u'/') {
            key.clear();
            continue;
        }
        key += *name < 128 ? lowerAscii(*name) : '?';
    }
    if (key.find('.') == std::string::npos)
        key += ".dll";
    return key;
}

HMODULE findModule(LPCWSTR name)
{
    if (!name)
        return nullptr;
    const std::string key = moduleKey(name);
    for (HMODULE m : modules)
        if (key == m->name)
            return m;
    return nullptr;
}

bool isLoaded(HMODULE m)
{
    return m->loadedAtStart || m->loadCount.load() > 0;
}

bool sameName(const char *a, const char *b)
{
    for (; *a && *b; ++a, ++b)
        if (lowerAscii(char32_t(*a)) != lowerAscii(char32_t(*b)))
            return false;
    return *a == *b;
}

// The machine's fault plan can take an export away: {"missing": true} under its name.
bool missingOnMachine(const char *procName)
{
    if (!winshim::boolOf(winshim::member(winshim::member(winshim::machineSetting("faults"), procName), "missing")))
        return false;
    winshim::Json fault;
    return winshim::takeFault(procName, fault);
}

// A whole module can be missing too: {"missing": true} under its file name, such as "dxgi.dll".
bool moduleMissing(HMODULE m)
{
    return missingOnMachine(m->name);
}

} // namespace

HMODULE WINAPI GetModuleHandleW(LPCWSTR moduleName)
{
    if (!moduleName)
        return &program;
    HMODULE m = findModule(moduleName);
    if (!m || !isLoaded(m) || moduleMissing(m)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return m;
}

HMODULE WINAPI LoadLibraryExW(LPCWSTR fileName, HANDLE, DWORD)
{
    HMODULE m = findModule(fileName);
    if (!m || moduleMissing(m)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    m->loadCount.fetch_add(1);
    return m;
}

HMODULE WINAPI LoadLibraryW(LPCWSTR fileName)
{
    return LoadLibraryExW(fileName, nullptr, 0);
}

BOOL WINAPI FreeLibrary(HMODULE module)
{
    if (!module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    int count = module->loadCount.load();
    while (count > 0 && !module->loadCount.compare_exchange_weak(count, count - 1)) {
    }
    return TRUE;
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName)
{
    for (Export &e : exports) {
        if (e.module == module && procName && std::strcmp(e.name, procName) == 0 && !e.missing.load() &&
            !missingOnMachine(procName))
            return e.address;
    }
    if (module == &libusb && procName && !missingOnMachine(procName))
        if (FARPROC address = winshim::usbExport(procName))
            return address;
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

namespace winshim {

void setExportMissing(const char *module, const char *procName, bool missing)
{
    for (Export &e : exports)
        if (sameName(e.module->name, module) && std::strcmp(e.name, procName) == 0)
            e.missing.store(missing);
}

void clearMissingExports()
{
    for (Export &e : exports)
        e.missing.store(false);
}

} // namespace winshim
