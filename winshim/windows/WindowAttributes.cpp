// Styles and properties of windows, kept per handle whoever made the window: the toolkit's native
// windows are not in this process's window table, yet the product frames them.
#include "winshim/base/Utf.h"
#include "winshim/machine/Machine.h"
#include "winshim/windows/WindowTable.h"

#include <map>
#include <mutex>
#include <string>

namespace {

// The four bits make 0x96000000. They are combined as an unsigned DWORD before widening, so the
// 64-bit value stays positive.
constexpr LONG_PTR startStyle = LONG_PTR(WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);

struct Attributes {
    // Setting a property also creates an entry; this default makes such a window report the same
    // style as one without an entry.
    LONG_PTR style = startStyle;
    std::map<std::u16string, HANDLE> props;
};

struct AttributeTable {
    std::mutex lock;
    std::map<HWND, Attributes> windows;
};

// This table has its own lock, apart from the one of the window table, and is never freed, so it
// outlasts static destruction.
AttributeTable &table()
{
    static AttributeTable *instance = new AttributeTable;
    return *instance;
}

// Property names fold like class names: "Frame" and "FRAME" give one key. The name must not be
// null.
std::u16string propKey(LPCWSTR name)
{
    std::u16string key;
    for (; *name; ++name)
        key += *name >= u'A' && *name <= u'Z' ? char16_t(*name - u'A' + u'a') : *name;
    return key;
}

// A null window or a refused call: false with the last error set.
bool refused(HWND window, const char *api)
{
    // A null window is refused before the fault plan is asked.
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return true;
    }
    winshim::Json fault;
    if (!winshim::takeFault(api, fault))
        return false;
    SetLastError(DWORD(winshim::intOf(winshim::member(fault, "lastError"), ERROR_ACCESS_DENIED)));
    return true;
}

// Takes the details by value, adds the function's name and the handle as a number, and moves the
// result into the log. Callers have released the table lock by then.
void record(const char *api, HWND window, winshim::Json details)
{
    details["api"] = api;
    details["hwnd"] = uint64_t(reinterpret_cast<uintptr_t>(window));
    winshim::observe("windowCalls", std::move(details));
}

} // namespace

namespace winshim {

LONG_PTR setWindowStyle(HWND window, LONG_PTR style)
{
    if (refused(window, "SetWindowLongPtrW"))
        return 0;
    LONG_PTR previous = 0;
    {
        AttributeTable &t = table();
        std::lock_guard<std::mutex> hold(t.lock);
        // The first change creates the entry with the starting style, so the previous style
        // answered is then 0x96000000.
        Attributes &a = t.windows[window];
        previous = a.style;
        a.style = style;
    }
    record("SetWindowLongPtrW", window, {{"index", GWL_STYLE}, {"value", int64_t(style)}});
    // Set as the last step, so that a previous style of 0 can be told from a refused call.
    SetLastError(ERROR_SUCCESS);
    return previous;
}

LONG_PTR windowStyle(HWND window)
{
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    AttributeTable &t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    // Uses find so that asking for a style adds no entry. Reads are neither logged nor put to the
    // fault plan.
    const auto found = t.windows.find(window);
    SetLastError(ERROR_SUCCESS);
    return found == t.windows.end() ? startStyle : found->second.style;
}

} // namespace winshim

BOOL WINAPI SetPropW(HWND window, LPCWSTR name, HANDLE data)
{
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (refused(window, "SetPropW"))
        return FALSE;
    {
        AttributeTable &t = table();
        std::lock_guard<std::mutex> hold(t.lock);
        // Setting a name again replaces its handle. The old one is dropped without being closed.
        t.windows[window].props[propKey(name)] = data;
    }
    // The log keeps the caller's spelling of the name, not the folded key.
    record("SetPropW", window,
           {{"name", winshim::toUtf8(name)}, {"value", uint64_t(reinterpret_cast<uintptr_t>(data))}});
    return TRUE;
}

HANDLE WINAPI GetPropW(HWND window, LPCWSTR name)
{
    if (!window || !name)
        return nullptr;
    AttributeTable &t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    const auto found = t.windows.find(window);
    if (found == t.windows.end())
        return nullptr;
    const auto prop = found->second.props.find(propKey(name));
    // A property stored with null data looks the same as a missing one.
    return prop == found->second.props.end() ? nullptr : prop->second;
}

HANDLE WINAPI RemovePropW(HWND window, LPCWSTR name)
{
    if (!name || refused(window, "RemovePropW"))
        return nullptr;
    HANDLE removed = nullptr;
    {
        AttributeTable &t = table();
        std::lock_guard<std::mutex> hold(t.lock);
        auto &props = t.windows[window].props;
        const auto prop = props.find(propKey(name));
        // Nothing was removed, so nothing is logged.
        if (prop == props.end())
            return nullptr;
        // Read before the erase, which invalidates the iterator. The handle goes back to the
        // caller unclosed.
        removed = prop->second;
        props.erase(prop);
    }
    record("RemovePropW", window, {{"name", winshim::toUtf8(name)}});
    return removed;
}

BOOL WINAPI SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags)
{
    if (refused(window, "SetWindowPos"))
        return FALSE;
    // Arguments are logged as passed, even x and y when SWP_NOMOVE says to ignore them.
    record("SetWindowPos", window,
           {{"insertAfter", int64_t(reinterpret_cast<intptr_t>(insertAfter))},
            {"x", x},
            {"y", y},
            {"width", width},
            {"height", height},
            {"flags", flags}});
    return TRUE;
}
